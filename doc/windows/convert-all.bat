@echo off
setlocal DisableDelayedExpansion
set failed=0
for %%f in (exports\*.txt) do (
  celljet "%%f" L25 L17 L20 N10 "C2" <NUL >NUL
  if errorlevel 1 (
    >&2 echo "%%f" was not converted
    set failed=1
  )
)
exit /b %failed%
