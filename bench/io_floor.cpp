// The I/O floor of a conversion: the system work that any program doing
// celljet's job must do, and nothing else.
//
//   celljet_io_floor [--sync] TEXT SHEET SHEET_BYTES STREAM_BYTES
//
// Reads TEXT to its end in blocks of 64 KiB, as the line reader does, and
// writes SHEET_BYTES bytes to SHEET and STREAM_BYTES bytes to standard
// output, each in blocks of 64 KiB.  SHEET goes through the worksheet's
// lifecycle: the bytes are written to a new file beside it (.SHEET.<pid>,
// mode 0666 less the umask), which is closed and renamed over SHEET; with
// --sync its data are synced (fdatasync) before the close, as a run that
// syncs its worksheet does.  The writes keep pace
// with the reading, as a conversion's do: after each block read, each output
// is brought to its share of the bytes read so far, in whole blocks.  The
// bytes written are zeros; only their counts are celljet's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 64 * 1024;

bool WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// One output: its total, and how much of it has been written.
struct Output {
  int fd;
  uint64_t total;
  uint64_t written = 0;

  // Writes whole blocks until `due` bytes (at most the total) are out; the
  // last, shorter block only when the whole total is due.
  bool CatchUp(uint64_t due, const std::vector<char>& zeros) {
    if (due > total) due = total;
    while (written < due) {
      const uint64_t left = total - written;
      if (left > kBlock && due - written < kBlock) break;
      const std::size_t n = left < kBlock ? static_cast<std::size_t>(left) : kBlock;
      if (!WriteAll(fd, zeros.data(), n)) return false;
      written += n;
    }
    return true;
  }
};

// The temporary file's name: SHEET's directory, a dot, its name, a dot and
// the process id.
std::string TemporaryBeside(const std::string& sheet) {
  const std::size_t slash = sheet.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return sheet.substr(0, start) + "." + sheet.substr(start) + "." + std::to_string(getpid());
}

}  // namespace

int main(int argc, char** argv) {
  bool sync = false;
  if (argc > 1 && std::string(argv[1]) == "--sync") {
    sync = true;
    --argc;
    ++argv;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: celljet_io_floor [--sync] TEXT SHEET SHEET_BYTES STREAM_BYTES\n");
    return 2;
  }
  const int text = open(argv[1], O_RDONLY);
  if (text < 0) {
    std::perror(argv[1]);
    return 1;
  }
  struct stat st {};
  if (fstat(text, &st) != 0) return 1;
  const auto textSize = static_cast<uint64_t>(st.st_size);
  const std::string temporary = TemporaryBeside(argv[2]);
  const int sheetFd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (sheetFd < 0) {
    std::perror(temporary.c_str());
    return 1;
  }
  Output sheet{sheetFd, std::strtoull(argv[3], nullptr, 10)};
  Output stream{STDOUT_FILENO, std::strtoull(argv[4], nullptr, 10)};

  std::vector<char> block(kBlock);
  const std::vector<char> zeros(kBlock, 0);
  uint64_t read = 0;
  for (;;) {
    const ssize_t n = ::read(text, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
    read += static_cast<uint64_t>(n);
    // Each output's share of what has been read, in proportion.
    const auto share = [read, textSize](uint64_t total) {
      return textSize == 0 ? total : static_cast<uint64_t>(static_cast<long double>(total) * read / textSize);
    };
    if (!sheet.CatchUp(share(sheet.total), zeros) || !stream.CatchUp(share(stream.total), zeros)) return 1;
  }
  if (!sheet.CatchUp(sheet.total, zeros) || !stream.CatchUp(stream.total, zeros)) return 1;
  if (sync && fdatasync(sheetFd) != 0) return 1;
  if (close(sheetFd) != 0) return 1;
  if (rename(temporary.c_str(), argv[2]) != 0) {
    std::perror(argv[2]);
    unlink(temporary.c_str());
    return 1;
  }
  close(text);
  return 0;
}
