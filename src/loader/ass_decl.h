#pragma once
// The part of libass's C interface the pack uses, declared here because only the run-time library
// (Debian's libass9) is a dependency, not its headers. The declarations follow libass 0.17's ass.h
// and ass_types.h; ASS_Image's layout is part of libass's stable interface. Only decltype reads the
// functions: nothing links against them.
#include <cstdarg>
#include <cstdint>

extern "C" {

typedef struct ass_library ASS_Library;
typedef struct ass_renderer ASS_Renderer;
typedef struct ass_track ASS_Track;

typedef struct ass_image {
  int w, h;
  int stride;
  unsigned char* bitmap;  // one alpha byte per pixel
  uint32_t color;         // RGBA, A = 0 opaque
  int dst_x, dst_y;
  struct ass_image* next;
  enum { IMAGE_TYPE_CHARACTER, IMAGE_TYPE_OUTLINE, IMAGE_TYPE_SHADOW } type;
} ASS_Image;

// ASS_DefaultFontProvider's autodetect: fontconfig on Linux.
enum { ASS_FONTPROVIDER_AUTODETECT = 1 };

int ass_library_version(void);
ASS_Library* ass_library_init(void);
void ass_library_done(ASS_Library* priv);
void ass_set_message_cb(ASS_Library* priv, void (*msg_cb)(int level, const char* fmt, va_list args, void* data),
                        void* data);
ASS_Renderer* ass_renderer_init(ASS_Library*);
void ass_renderer_done(ASS_Renderer* priv);
void ass_set_frame_size(ASS_Renderer* priv, int w, int h);
void ass_set_storage_size(ASS_Renderer* priv, int w, int h);
void ass_set_fonts(ASS_Renderer* priv, const char* default_font, const char* default_family, int dfp,
                   const char* config, int update);
ASS_Image* ass_render_frame(ASS_Renderer* priv, ASS_Track* track, long long now, int* detect_change);
ASS_Track* ass_new_track(ASS_Library*);
void ass_free_track(ASS_Track* track);
void ass_process_codec_private(ASS_Track* track, const char* data, int size);
void ass_process_chunk(ASS_Track* track, const char* data, int size, long long timecode, long long duration);
}
