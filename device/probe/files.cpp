/*
 * Saves what a probe receives as private files in one folder. The public writers all go through
 * write_bytes, which opens, writes, flushes if asked, closes, and returns the first failure as a
 * text naming the file. save_reply builds on them: it stores the raw reply, decodes it, then
 * stores the decoded value as XML. The folder must exist before any of the writes.
 */
#include "device/probe/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/platform.h"
#include "device/services/frame.h"
#include "plist/codec.h"

namespace device::probe {
namespace {

std::string_view error_kind_name(std::error_code error) {
  // The numbers below are errno values and mean nothing in another category. An errno without a
  // case gives Uncategorized, not Other.
  if (error.category() != std::generic_category() && error.category() != std::system_category()) return "Other";
  switch (error.value()) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case ENOTDIR:
      return "NotADirectory";
    case EISDIR:
      return "IsADirectory";
    case ENOSPC:
      return "StorageFull";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case ELOOP:
      return "FilesystemLoop";
    case EINTR:
      return "Interrupted";
    case EIO:
      return "Other";
    default:
      return "Uncategorized";
  }
}

std::string cannot_write(std::string_view name, std::string_view reason) {
  return fmt::format("cannot write {}: {}", name, reason);
}

// O_NOFOLLOW: a link planted in the folder is not written through.
std::expected<base::UniqueFd, std::error_code> open_for_writing(const std::filesystem::path& path) {
  // O_TRUNC makes a second write under the same name replace the first. O_NOFOLLOW guards only the
  // last part of the path: a link there fails with ELOOP on Linux and macOS, while links among the
  // parent folders are still followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, base::private_file_mode);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  base::UniqueFd file(fd);
  // A file that was there before keeps its mode through O_CREAT.
  if (::fchmod(file.get(), base::private_file_mode) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return file;
}

enum class Sync { none, to_disk };

FileOutcome write_bytes(const std::filesystem::path& folder, std::string_view name, std::span<const std::uint8_t> bytes,
                        Sync sync) {
  auto file = open_for_writing(folder / name);
  if (!file) return std::unexpected(cannot_write(name, io_error_text(file.error())));
  // A failure from here on leaves the file in the folder, perhaps empty or cut short; nothing
  // removes it.
  if (auto written = base::write_all(file->get(), bytes); !written)
    return std::unexpected(cannot_write(name, io_error_text(written.error())));
  // The flush needs the open descriptor, so it comes before the close.
  if (sync == Sync::to_disk) {
    if (auto flushed = base::full_flush(file->get()); !flushed)
      return std::unexpected(cannot_write(name, io_error_text(flushed.error())));
  }
  // Some file systems report a failed write only at close, so the close is explicit and its result
  // checked.
  if (auto closed = file->close(); !closed) return std::unexpected(cannot_write(name, io_error_text(closed.error())));
  return {};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  // A view of the same bytes, not a copy: the text must outlive the span.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string io_error_text(std::error_code error) {
  // A missing file gives "NotFound: No such file or directory".
  return fmt::format("{}: {}", error_kind_name(error), error.message());
}

std::expected<void, std::error_code> make_probe_folder(const std::filesystem::path& folder) {
  return base::create_private_folders(folder);
}

FileOutcome write_probe_file(const std::filesystem::path& folder, std::string_view name,
                             std::span<const std::uint8_t> bytes) {
  return write_bytes(folder, name, bytes, Sync::none);
}

FileOutcome write_probe_file(const std::filesystem::path& folder, std::string_view name, std::string_view text) {
  return write_bytes(folder, name, as_bytes(text), Sync::none);
}

FileOutcome write_probe_plist(const std::filesystem::path& folder, std::string_view name, const plist::Value& value) {
  auto xml = plist::write_xml_checked(value);
  // The value is encoded before the file is opened, so one that cannot be written as XML leaves an
  // earlier file of that name untouched.
  if (!xml) return std::unexpected(cannot_write(name, xml.error().message));
  // Property lists are flushed to disk before success is reported; the raw and text files are not.
  return write_bytes(folder, name, as_bytes(*xml), Sync::to_disk);
}

std::expected<plist::Value, std::string> save_reply(const std::filesystem::path& folder, std::string_view base,
                                                    std::span<const std::uint8_t> reply) {
  const std::string stem(base);
  // The raw bytes go first, so a reply that cannot be decoded is still in the folder to look at.
  // The base "info" gives info.reply and info.xml.
  if (auto raw = write_probe_file(folder, stem + ".reply", reply); !raw) return std::unexpected(raw.error());
  auto value = services::decode_reply(reply);
  if (!value) return std::unexpected(value.error().diagnostic_text());
  // Success means that both files were written: if the XML cannot be saved, the decoded value is
  // dropped and the error returned.
  if (auto xml = write_probe_plist(folder, stem + ".xml", *value); !xml) return std::unexpected(xml.error());
  return std::move(*value);
}

}  // namespace device::probe
