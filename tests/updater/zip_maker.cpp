/*
 * Builds the archive with libzip in a growable memory buffer, then reads that buffer back as the
 * returned bytes.
 */
#include "tests/updater/zip_maker.h"

#include <zip.h>

#include <cstdio>

namespace till::updater::testing {

std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close() gives up the archive's reference to the buffer; this extra one keeps it readable
  // until zip_source_free().
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& entry : entries) {
    zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const auto index = static_cast<zip_uint64_t>(zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8));
    // The Unix mode sits in the upper 16 bits of the attributes: a plain file with 0644 gets
    // 0100644 << 16.
    const unsigned type = entry.link ? 0120000u : (entry.name.ends_with('/') ? 0040000u : 0100000u);
    zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, (type | entry.mode) << 16);
  }
  zip_close(archive);
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  const auto size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

}  // namespace till::updater::testing
