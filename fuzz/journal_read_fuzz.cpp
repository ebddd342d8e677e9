// Feeds arbitrary bytes to the journal's reader, as a whole file and as the chunks after a good opening, and checks
// what must hold for every input: nothing crashes or reads out of bounds, a chunk reads whole or not at all (its
// records exactly as many as its header says), and what the reader finds is in time order of the headers it kept.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/journal/journal_format.hpp"

namespace {

using namespace quillmark::app::journal;

void check(bool condition) {
  if (!condition) std::abort();
}

// The bytes as a file of their own, read through its /proc path.
void read_as_file(std::string_view bytes) {
  const int fd = ::memfd_create("journal", 0);
  if (fd < 0) return;
  for (std::size_t done = 0; done < bytes.size();) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  auto reader = JournalReader::open("/proc/self/fd/" + std::to_string(fd));
  if (reader) {
    for (std::size_t i = 0; i < reader->chunks().size(); ++i) {
      const auto& header = reader->chunks()[i].header;
      check(header.first_time_us <= header.last_time_us);
      if (auto records = reader->read_chunk(i)) check(records->size() == header.records);
    }
    reader->refresh();
    (void)reader->seek_chunk(0);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  read_as_file(bytes);
  read_as_file(encode_file_header("ABAT", "2027-01-04") + std::string(bytes));
  if (const auto records = decode_records(bytes, 0, 3)) check(records->size() == 3);
  (void)parse_chunk_header(bytes);
  return 0;
}
