# Sourced by the tests that write a worksheet over an old one
# (crash_sweep_test.sh, power_loss_write_over_test.sh): the texts and the
# worksheets made of them, in $work (with $celljet set).
#   T.TXT      the new worksheet's, 2000 rows, 224 KiB: its write over the old
#              file takes four writes of 64 KiB blocks;
#   SHORT.TXT, LONG.TXT  two old ones, shorter and longer than the new, so
#              that a write over them lengthens and cuts the file;
#   T.BAD      a lone "-" in a number field at line 5.
# $work/make holds T.WK1, SHORT.WK1 and LONG.WK1, each converted alone.
rows() {  # rows COUNT WORD
  local i
  for ((i = 1; i <= $1; i++)); do
    printf '%-25s%-17s%-20s%10s\r\n' "$2 item $i" "Stationery" "Warehouse $((i % 7))" "$((i * 3)).$((i % 100))"
  done
}
rows 2000 Blue >"$work/T.TXT"
rows 1500 Red >"$work/SHORT.TXT"
rows 2600 Green >"$work/LONG.TXT"
{ rows 4 Grey; printf '%-25s%-17s%-20s%10s\r\n' "Grey item 5" "Stationery" "Warehouse 5" "-"; rows 20 Grey; } >"$work/T.BAD"
conversion=(L25 L17 L20 N10 C2)
mkdir "$work/make"
for text in T SHORT LONG; do
  cp "$work/$text.TXT" "$work/make/$text.TXT"
  (cd "$work/make" && "$celljet" "$text.TXT" "${conversion[@]}" </dev/null >/dev/null) || { echo "cannot convert $text.TXT"; exit 1; }
done
