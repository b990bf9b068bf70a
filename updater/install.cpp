#include "updater/install.h"

#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>

#include "support/os_error.h"
#include "updater/platform.h"

namespace till::updater {
namespace fs = std::filesystem;
namespace {

// Names and texts are UTF-8 throughout; paths convert explicitly, as the narrow form of a
// path is not UTF-8 on every system.
fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

bool starts_with_bytes(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

bool is_zip(std::span<const std::uint8_t> data) {
  return starts_with_bytes(data, {0x50, 0x4B, 0x03, 0x04}) || starts_with_bytes(data, {0x50, 0x4B, 0x05, 0x06}) ||
         starts_with_bytes(data, {0x50, 0x4B, 0x07, 0x08}) ||
         starts_with_bytes(data, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04});
}

Result<fs::path, UpdateError> make_update_folder(std::string_view package_name, std::string_view version,
                                                 const fs::path& temp_root) {
  constexpr std::string_view characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::size_t> pick(0, characters.size() - 1);
  const std::string stem = std::string(package_name) + "-" + std::string(version) + "-updater-";
  for (;;) {
    std::string name = stem;
    for (int i = 0; i < 6; ++i) name += characters[pick(random)];
    const fs::path folder = temp_root / path_from_utf8(name);
    std::error_code code;
    if (fs::create_directory(folder, code)) return folder;
    // The name exists already, as a folder or as anything else: draw another.
    if (code && code != std::errc::file_exists) return Err{UpdateError(support::os_error_text(code))};
  }
}

Status<UpdateError> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) return Err{UpdateError(support::os_error_text(std::error_code(errno != 0 ? errno : EIO, std::generic_category())))};
  return ok_unit;
}

// ---- zip archives ----

struct ZipArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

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

// The entry's path inside the folder, or none when it would lead outside it: an absolute path,
// a drive or a ".." component.
std::optional<fs::path> contained_path(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  fs::path relative;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") relative /= path_from_utf8(part);
    start = end + 1;
  }
  return relative;
}

const std::string invalid_path = "invalid Zip archive: Invalid file path";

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

Status<UpdateError> extract_archive(std::span<const std::uint8_t> package, const fs::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (!source) {
    std::string text = archive_error(&error);
    zip_error_fini(&error);
    return Err{UpdateError(text)};
  }
  std::unique_ptr<zip_t, ZipArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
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
    if (zip_stat_index(archive.get(), index, 0, &entry) != 0 || !(entry.valid & ZIP_STAT_NAME)) {
      return Err{UpdateError(archive_error(zip_get_error(archive.get())))};
    }
    const std::string_view name = entry.name;
    const auto relative = contained_path(name);
    if (!relative) return Err{UpdateError(invalid_path)};
    const fs::path target = folder / *relative;

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes);
    constexpr zip_uint32_t file_type_mask = 0170000;
    constexpr zip_uint32_t symbolic_link = 0120000;
    const bool is_link = system == ZIP_OPSYS_UNIX && ((attributes >> 16) & file_type_mask) == symbolic_link;
    std::error_code code;

    if (name.ends_with('/') || name.ends_with('\\')) {
      fs::create_directories(target, code);
      if (code) return Err{UpdateError(support::os_error_text(code))};
      continue;
    }
    fs::create_directories(target.parent_path(), code);
    if (code) return Err{UpdateError(support::os_error_text(code))};
    auto bytes = read_entry(archive.get(), index, entry.valid & ZIP_STAT_SIZE ? entry.size : 0);
    if (!bytes) return Err{std::move(bytes.error())};
    if (is_link) {
      // A link may only point further into the folder, never out of it.
      const std::string link_target(bytes->begin(), bytes->end());
      if (!contained_path(link_target) || link_target.find('\0') != std::string::npos) {
        return Err{UpdateError(invalid_path)};
      }
      fs::create_symlink(path_from_utf8(link_target), target, code);
      if (code) return Err{UpdateError(support::os_error_text(code))};
      continue;
    }
    if (auto written = write_file(target, *bytes); !written) return Err{std::move(written.error())};
    if (system == ZIP_OPSYS_UNIX) {
      // Keep the archive's permission bits (an installer must stay executable), never
      // writable by others.
      constexpr zip_uint32_t kept_bits = 0755;
      fs::permissions(target, static_cast<fs::perms>((attributes >> 16) & kept_bits), code);
      if (code) return Err{UpdateError(support::os_error_text(code))};
    }
  }
  return ok_unit;
}

// Writes `argument` for an installer property, doubling its double quotes twice over.
std::string enclosed_property(std::string_view argument) {
  std::string out = "\"\"";
  for (char c : argument) {
    if (c == '"') {
      out += "\"\"\"\"";
    } else {
      out += c;
    }
  }
  return out + "\"\"";
}

// Unpacks the archive into the folder and finds its installer.
Result<InstallerFile, UpdateError> unpack_installer(std::span<const std::uint8_t> package, const fs::path& folder) {
  if (auto extracted = extract_archive(package, folder); !extracted) return Err{std::move(extracted.error())};
  std::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    const auto extension = it->path().extension();
    if (extension == ".exe") return InstallerFile{it->path(), InstallerType::Program};
    if (extension == ".msi") return InstallerFile{it->path(), InstallerType::Database};
  }
  if (code) return Err{UpdateError(support::os_error_text(code))};
  return Err{UpdateError(std::string("binary for the current target not found in the archive"))};
}

// Writes the package out as the installer file (named by `installer.path`) in the folder.
Result<InstallerFile, UpdateError> write_installer(std::span<const std::uint8_t> package, InstallerFile installer,
                                                   const fs::path& folder) {
  installer.path = folder / installer.path;
  if (auto written = write_file(installer.path, package); !written) return Err{std::move(written.error())};
  if (installer.type == InstallerType::Program) {
    std::error_code code;
    fs::permissions(installer.path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, code);
    if (code) return Err{UpdateError(support::os_error_text(code))};
  }
  return installer;
}

}  // namespace

Result<InstallerFile, UpdateError> classify_update_payload(std::span<const std::uint8_t> package,
                                                           std::string_view package_name,
                                                           std::string_view version, const fs::path& temp_root) {
  const std::string invalid_format = "invalid updater binary format";
  if (package.size() < 2) return Err{UpdateError(invalid_format)};
  const std::string installer_stem = std::string(package_name) + "-" + std::string(version) + "-installer";

  // None for an archive: its installer is found once it is unpacked.
  std::optional<InstallerFile> installer;
  if (starts_with_bytes(package, {'M', 'Z'})) {
    installer = InstallerFile{path_from_utf8(installer_stem + ".exe"), InstallerType::Program};
  } else if (starts_with_bytes(package, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
    installer = InstallerFile{path_from_utf8(installer_stem + ".msi"), InstallerType::Database};
  } else if (!is_zip(package)) {
    return Err{UpdateError(invalid_format)};
  }
  auto folder = make_update_folder(package_name, version, temp_root);
  if (!folder) return Err{std::move(folder.error())};

  auto outcome = installer ? write_installer(package, *installer, *folder) : unpack_installer(package, *folder);
  // A failed install leaves nothing behind; only a started installer needs the folder.
  if (!outcome) {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
  }
  return outcome;
}

std::string quote_command_line_argument(std::string_view argument) {
  const bool enclose = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The backslashes before a quote are doubled, and the quote gets one of its own.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (enclose) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string quote_installer_property(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  if (argument.starts_with('-')) {
    if (const auto equals = argument.find('='); equals != std::string_view::npos) {
      return std::string(argument.substr(0, equals + 1)) + enclosed_property(argument.substr(equals + 1));
    }
  }
  return enclosed_property(argument);
}

std::string InstallerCommand::argument_text() const {
  std::string text;
  for (const auto& argument : arguments) {
    if (!text.empty()) text += ' ';
    text += argument;
  }
  return text;
}

InstallerCommand installer_command(const InstallerFile& installer, const WindowsSettings& windows,
                                   const std::vector<std::string>& own_arguments,
                                   const std::optional<std::string>& system_root) {
  InstallerCommand command;
  if (installer.type == InstallerType::Program) {
    command.program = utf8_of(installer.path);
    switch (windows.install_mode) {
      case InstallMode::BasicUi: break;
      case InstallMode::Quiet: command.arguments = {"/S", "/R"}; break;
      case InstallMode::Passive: command.arguments = {"/P", "/R"}; break;
    }
    command.arguments.insert(command.arguments.end(), {"/UPDATE", "/ARGS"});
    for (const auto& argument : own_arguments) command.arguments.push_back(quote_command_line_argument(argument));
    command.arguments.insert(command.arguments.end(), windows.installer_args.begin(), windows.installer_args.end());
    return command;
  }

  command.program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
  command.arguments = {"/i", "\"" + utf8_of(installer.path) + "\""};
  switch (windows.install_mode) {
    case InstallMode::BasicUi: command.arguments.emplace_back("/qb+"); break;
    case InstallMode::Quiet: command.arguments.emplace_back("/quiet"); break;
    case InstallMode::Passive: command.arguments.emplace_back("/passive"); break;
  }
  command.arguments.emplace_back("/promptrestart");
  command.arguments.insert(command.arguments.end(), windows.installer_args.begin(), windows.installer_args.end());
  command.arguments.emplace_back("AUTOLAUNCHAPP=True");
  std::string relaunch;
  for (const auto& argument : own_arguments) {
    if (!relaunch.empty()) relaunch += ' ';
    relaunch += quote_installer_property(argument);
  }
  command.arguments.push_back("LAUNCHAPPARGS=\"" + relaunch + "\"");
  return command;
}

void launch_installer(const InstallerFile& installer, const WindowsSettings& windows,
                      const std::vector<std::string>& process_args, const std::function<void()>& cleanup_before_exit) {
  const std::vector<std::string> own_arguments(process_args.empty() ? process_args.end() : process_args.begin() + 1,
                                               process_args.end());
  const InstallerCommand command = installer_command(installer, windows, own_arguments, platform::system_root());
  if (cleanup_before_exit) cleanup_before_exit();
  platform::shell_open(command);
  // Ends at once from this worker thread: the shell has cleaned up, and no other thread's
  // state may be torn down underneath it.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace till::updater
