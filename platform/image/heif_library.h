// libheif, opened when it is first needed rather than with the program: with the codecs it pulls
// in (x265, libde265, aom, dav1d) it adds some 2.5 MB of resident memory and their load-time set-up
// to every start, for windows most starts never open. The functions the program uses, bound by name.
#pragma once

#include <libheif/heif.h>

namespace platform::image {

struct HeifLibrary {
#define KELM_HEIF_FUNCTION(name) decltype(&::name) name = nullptr;
    KELM_HEIF_FUNCTION(heif_check_filetype)
    KELM_HEIF_FUNCTION(heif_context_alloc)
    KELM_HEIF_FUNCTION(heif_context_free)
    KELM_HEIF_FUNCTION(heif_context_read_from_memory_without_copy)
    KELM_HEIF_FUNCTION(heif_context_read_from_reader)
    KELM_HEIF_FUNCTION(heif_context_get_primary_image_handle)
    KELM_HEIF_FUNCTION(heif_image_handle_get_list_of_thumbnail_IDs)
    KELM_HEIF_FUNCTION(heif_image_handle_get_thumbnail)
    KELM_HEIF_FUNCTION(heif_image_handle_get_width)
    KELM_HEIF_FUNCTION(heif_image_handle_get_height)
    KELM_HEIF_FUNCTION(heif_image_handle_release)
    KELM_HEIF_FUNCTION(heif_image_handle_get_list_of_metadata_block_IDs)
    KELM_HEIF_FUNCTION(heif_image_handle_get_metadata_size)
    KELM_HEIF_FUNCTION(heif_image_handle_get_metadata)
    KELM_HEIF_FUNCTION(heif_decode_image)
    KELM_HEIF_FUNCTION(heif_image_get_plane_readonly)
    KELM_HEIF_FUNCTION(heif_image_get_width)
    KELM_HEIF_FUNCTION(heif_image_get_height)
    KELM_HEIF_FUNCTION(heif_image_release)
#undef KELM_HEIF_FUNCTION
    bool loaded = false; // false: libheif is not there, and no picture counts as a HEIC
};

// Opens libheif at the first call. Any thread.
const HeifLibrary &Heif();

} // namespace platform::image
