// Zip archives for the editor's tests, written with libzip into memory.
#pragma once

#include <zip.h>

#include <string>
#include <vector>

namespace Pylonar::Tests {

// One entry to pack. For a folder, data is not used; opsys is stored as the entry's host system.
struct Item {
  std::string name, data;
  bool folder = false;
  zip_uint8_t opsys = ZIP_OPSYS_UNIX;
};

inline std::string MakeZip(const std::vector<Item>& items) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  // Closing the archive gives up one reference to the source. This extra one keeps the written
  // bytes alive for reading back, until the free at the end.
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  for (const auto& it : items) {
    zip_int64_t i;
    if (it.folder) {
      i = zip_dir_add(z, it.name.c_str(), 0);
    } else {
      // The last argument 0 leaves the data with the caller. libzip reads it during the close, so
      // items must live until then.
      zip_source_t* s = zip_source_buffer(z, it.data.data(), it.data.size(), 0);
      i = zip_file_add(z, it.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    }
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, it.opsys, 0);
  }
  zip_close(z);
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<size_t>(size), '\0');
  zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

}  // namespace Pylonar::Tests
