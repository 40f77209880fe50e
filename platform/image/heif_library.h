// libheif, opened when it is first needed rather than with the program: with the codecs it pulls
// in (x265, libde265, aom, dav1d) it adds some 2.5 MB of resident memory and their load-time set-up
// to every start, for windows most starts never open. The functions the program uses, bound by name.
#pragma once

#include "platform/dynlib/system_library.h"

#include <libheif/heif.h>

namespace platform::image {

#define KELM_HEIF_FUNCTIONS(X) \
    X(, heif_check_filetype) \
    X(, heif_context_alloc) \
    X(, heif_context_free) \
    X(, heif_context_read_from_memory_without_copy) \
    X(, heif_context_read_from_reader) \
    X(, heif_context_get_primary_image_handle) \
    X(, heif_image_handle_get_list_of_thumbnail_IDs) \
    X(, heif_image_handle_get_thumbnail) \
    X(, heif_image_handle_get_width) \
    X(, heif_image_handle_get_height) \
    X(, heif_image_handle_release) \
    X(, heif_image_handle_get_list_of_metadata_block_IDs) \
    X(, heif_image_handle_get_metadata_size) \
    X(, heif_image_handle_get_metadata) \
    X(, heif_decode_image) \
    X(, heif_image_get_plane_readonly) \
    X(, heif_image_get_width) \
    X(, heif_image_get_height) \
    X(, heif_image_release)
struct HeifLibrary {
    KELM_HEIF_FUNCTIONS(KELM_DYNLIB_MEMBER)
    bool loaded = false; // false: libheif is not there, and no picture counts as a HEIC
};

// Opens libheif at the first call. Any thread.
const HeifLibrary &Heif();

} // namespace platform::image
