/*
 * Unpacks a zip archive held in memory into a folder, one entry at a time in archive order. For
 * each entry extract_archive first turns the name into a checked relative path, then makes the
 * parent folders, and only then reads the content and writes it as a link or a file. libzip error
 * codes are turned into the updater's own texts on the way out. The first failure ends the run,
 * and entries already unpacked stay on disk, so cleaning up is left to the caller.
 */
#include "updater/zip_extract.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "support/ascii_case.h"
#include "support/os_error.h"
#include "support/path_text.h"
#include "updater/platform.h"

namespace till::updater {
namespace fs = std::filesystem;
namespace {

// zip_discard frees the archive without trying to write changes back; zip_close can fail and would
// then leave it open.
struct ZipArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Sorts libzip codes into password, unsupported, missing entry, i/o and invalid texts. A code
// without a case of its own counts as an invalid archive, with libzip's description appended.
std::string archive_error(int code) {
  switch (code) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return "provided password is incorrect";
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_OPNOTSUPP: {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      // Copied into a std::string before zip_error_fini, which may release the text that
      // zip_error_strerror returned.
      std::string text = std::string("unsupported Zip archive: ") + zip_error_strerror(&error);
      zip_error_fini(&error);
      return text;
    }
    case ZIP_ER_NOENT:
      return "specified file not found in archive";
    case ZIP_ER_READ:
    case ZIP_ER_WRITE:
    case ZIP_ER_MEMORY:
      return "i/o error";
    default: {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      std::string text = std::string("invalid Zip archive: ") + zip_error_strerror(&error);
      zip_error_fini(&error);
      return text;
    }
  }
}

std::string archive_error(zip_error_t* error) { return archive_error(zip_error_code_zip(error)); }

const std::string invalid_path = "invalid Zip archive: Invalid file path";

// Windows opens these as devices in any folder, whatever extension follows them; blanks before
// the extension do not count. The digits include the superscripts ¹, ² and ³.
bool is_device_name(std::string_view part) {
  // Only the part before the first dot counts: "NUL.tar.gz" gives "nul", and "con .txt" gives
  // "con" once the blank is dropped.
  std::string stem = support::ascii_lowercase(part.substr(0, part.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (stem == device) return true;
  }
  if (!stem.starts_with("com") && !stem.starts_with("lpt")) return false;
  // The prefix test above guarantees three characters. "com1" leaves "1" and matches, while "com"
  // leaves nothing and "com10" leaves two digits, so neither does. The superscripts take two bytes
  // in UTF-8 and are therefore compared as strings.
  const std::string_view digit = std::string_view(stem).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" || digit == "\u00B2" ||
         digit == "\u00B3";
}

// `part` must not be empty, because back() is undefined there. archive_entry_path drops empty and
// "." parts before it asks.
bool refused_part(std::string_view part) {
  return part == ".." || part.find(':') != std::string_view::npos || part.back() == '.' || part.back() == ' ' ||
         is_device_name(part);
}

// Reads the entry in pieces of 64 KiB and stops once it exceeds `size`, so an entry that unpacks
// to far more than announced can't fill the memory. At most one piece beyond the limit is held.
Result<std::vector<std::uint8_t>, UpdateError> read_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return Err{UpdateError(archive_error(zip_get_error(archive)))};
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 1 << 16> buffer{};
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) return Err{UpdateError(archive_error(zip_file_get_error(file.get())))};
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
    if (bytes.size() > size) return Err{UpdateError(std::string("invalid Zip archive: entry larger than announced"))};
  }
  return bytes;
}

// Makes `relative` and every folder above it inside `folder`; one that exists already is kept.
Status<UpdateError> make_folders(const fs::path& folder, const fs::path& relative) {
  // Goes down one level at a time, parents first: "a/b" makes "a" and then "a/b". An empty path
  // makes nothing.
  fs::path current = folder;
  for (const auto& part : relative) {
    current /= part;
    auto made = platform::make_folder(current);
    if (!made) return Err{UpdateError(std::move(made.error()))};
  }
  return ok_unit;
}

}  // namespace

std::optional<fs::path> archive_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  fs::path relative;
  std::size_t start = 0;
  // `<=` lets the last part through and also allows a name ending in a separator, whose final part
  // is empty and skipped. `bin\.\app.exe` yields bin, then app.exe; a name such as "./" gives an
  // empty path, not a refusal.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (refused_part(part)) return std::nullopt;
      relative /= support::path_from_utf8(part);
    }
    start = end + 1;
  }
  return relative;
}

Status<UpdateError> extract_archive(std::span<const std::uint8_t> package, const fs::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It isn't copied either, so `package` must outlive
  // the archive.
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (!source) {
    std::string text = archive_error(&error);
    zip_error_fini(&error);
    return Err{UpdateError(text)};
  }
  std::unique_ptr<zip_t, ZipArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    // libzip takes over the source only when opening succeeds; after a failure it still has to be
    // freed here.
    zip_source_free(source);
    std::string text = archive_error(&error);
    zip_error_fini(&error);
    return Err{UpdateError(text)};
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t entry;
    zip_stat_init(&entry);
    // zip_stat_index can succeed with some fields unset, so the name is used only if its bit in
    // `valid` is set.
    if (zip_stat_index(archive.get(), index, 0, &entry) != 0 || !(entry.valid & ZIP_STAT_NAME)) {
      return Err{UpdateError(archive_error(zip_get_error(archive.get())))};
    }
    const std::string_view name = entry.name;
    const auto relative = archive_entry_path(name);
    if (!relative) return Err{UpdateError(invalid_path)};

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // The result isn't checked: on failure both values stay 0, which is not ZIP_OPSYS_UNIX, and
    // the entry is treated as a plain one without a mode.
    zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes);
    constexpr zip_uint32_t file_type_mask = 0170000;
    constexpr zip_uint32_t symbolic_link = 0120000;
    // Unix archivers keep the file mode in the upper 16 bits. 0120777 masked with 0170000 gives
    // 0120000, a link; 0100755 gives 0100000, a regular file.
    const bool is_link = system == ZIP_OPSYS_UNIX && ((attributes >> 16) & file_type_mask) == symbolic_link;

    if (name.ends_with('/') || name.ends_with('\\')) {
      if (auto made = make_folders(folder, *relative); !made) return made;
      continue;
    }
    // Archives need not list folders before the files in them, so the parents are made here too.
    if (auto made = make_folders(folder, relative->parent_path()); !made) return made;
    const fs::path target = folder / *relative;
    // Without a valid size the limit is 0, and any content at all makes read_entry refuse the
    // entry.
    auto bytes = read_entry(archive.get(), index, entry.valid & ZIP_STAT_SIZE ? entry.size : 0);
    if (!bytes) return Err{std::move(bytes.error())};
    if (is_link) {
      // A link may only point further into the folder, never out of it.
      const std::string link_target(bytes->begin(), bytes->end());
      // For a link the content is its target, held to the same rules as entry names: "lib/a"
      // passes, "../a", "/a" and an empty target don't. A NUL is refused because the system would
      // cut the path there.
      if (link_target.find('\0') != std::string::npos || !archive_entry_path(link_target)) {
        return Err{UpdateError(invalid_path)};
      }
      std::error_code code;
      fs::create_symlink(support::path_from_utf8(link_target), target, code);
      if (code) return Err{UpdateError(support::os_error_text(code))};
      continue;
    }
    // Keep the archive's permission bits (an installer must stay executable), never writable
    // by others.
    constexpr zip_uint32_t kept_bits = 0755;
    // 0100777 becomes 0755 and 0100664 becomes 0644; the file type and set-user-ID bits fall
    // outside the mask. Entries from other systems pass no mode.
    const auto mode = system == ZIP_OPSYS_UNIX ? std::optional<unsigned>((attributes >> 16) & kept_bits) : std::nullopt;
    if (auto written = platform::write_file(target, *bytes, mode); !written) {
      return Err{UpdateError(std::move(written.error()))};
    }
  }
  return ok_unit;
}

}  // namespace till::updater
