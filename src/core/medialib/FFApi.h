// Process-wide entry points of FFmpeg and SDL, bound by name at run time by the library loader.
//
// Each entry point is a pointer in namespace `ff` whose type is taken from the library's own
// header, so a call with the wrong signature does not compile. Call them as `ff::av_malloc(n)`.
// No target links FFmpeg or SDL: a call of the global function instead of `ff::` fails to link.
// Header-only helpers that call exported functions (av_err2str, avio_tell, av_opt_set_int_list)
// must not be used; FFUtil.h has equivalents over the bound pointers.
//
// The pointers are nullptr until their library is loaded and go back to nullptr when it is
// unloaded. They are written only on the main thread while no media work runs.
//
// To use another entry point, add it to the list of the library that exports it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
#include <SDL2/SDL.h>
}
#include <cstdio>
#include <cstdlib>
#include <cstring>

// clang-format off
#define MTS_AVUTIL_FUNCS(X) \
  X(avutil_version) X(av_log) X(av_vlog) X(av_log_set_callback) X(av_log_default_callback) \
  X(av_log_get_level) X(av_log_set_level) X(av_log_format_line2) X(av_log_set_flags) \
  X(av_default_item_name) \
  X(av_malloc) X(av_mallocz) X(av_realloc) X(av_free) X(av_freep) X(av_strdup) X(av_fast_malloc) X(av_fast_realloc) \
  X(av_strlcpy) X(av_strstart) X(av_strerror) \
  X(av_gcd) X(av_reduce) X(av_rescale) X(av_rescale_q) X(av_rescale_q_rnd) X(av_rescale_rnd) X(av_compare_ts) \
  X(av_find_nearest_q_idx) X(av_d2q) X(av_mul_q) X(av_div_q) \
  X(av_gettime) X(av_gettime_relative) X(av_usleep) \
  X(av_dict_get) X(av_dict_set) X(av_dict_set_int) X(av_dict_copy) X(av_dict_free) X(av_dict_count) \
  X(av_opt_find) X(av_opt_find2) X(av_opt_set) X(av_opt_set_int) X(av_opt_set_double) X(av_opt_set_q) X(av_opt_set_bin) \
  X(av_opt_set_dict) X(av_opt_set_dict2) X(av_opt_get) X(av_opt_get_int) X(av_opt_set_defaults) X(av_opt_next) \
  X(av_opt_child_class_iterate) X(av_opt_free) X(av_int_list_length_for_size) \
  X(av_parse_video_size) X(av_parse_video_rate) X(av_parse_time) X(av_parse_ratio) \
  X(av_get_pix_fmt) X(av_get_pix_fmt_name) X(av_get_pix_fmt_string) X(av_pix_fmt_desc_get) X(av_pix_fmt_get_chroma_sub_sample) \
  X(av_get_bits_per_pixel) \
  X(av_get_sample_fmt) X(av_get_sample_fmt_string) X(av_get_sample_fmt_name) X(av_get_bytes_per_sample) X(av_sample_fmt_is_planar) \
  X(av_get_packed_sample_fmt) X(av_samples_get_buffer_size) X(av_samples_alloc) X(av_samples_alloc_array_and_samples) X(av_samples_set_silence) X(av_samples_copy) \
  X(av_channel_layout_default) X(av_channel_layout_copy) X(av_channel_layout_uninit) X(av_channel_layout_describe) \
  X(av_channel_layout_compare) X(av_channel_layout_from_string) X(av_channel_layout_check) \
  X(av_image_alloc) X(av_image_copy) X(av_image_fill_arrays) X(av_image_get_buffer_size) X(av_image_fill_linesizes) \
  X(av_buffer_create) X(av_buffer_unref) X(av_buffer_pool_init) X(av_buffer_pool_get) X(av_buffer_pool_uninit) \
  X(av_frame_alloc) X(av_frame_free) X(av_frame_ref) X(av_frame_unref) X(av_frame_move_ref) X(av_frame_clone) \
  X(av_frame_get_buffer) X(av_frame_make_writable) X(av_frame_copy) X(av_frame_copy_props) X(av_frame_apply_cropping) \
  X(av_frame_get_side_data) \
  X(av_audio_fifo_alloc) X(av_audio_fifo_free) X(av_audio_fifo_write) X(av_audio_fifo_read) X(av_audio_fifo_size) \
  X(av_audio_fifo_drain) X(av_audio_fifo_reset) \
  X(av_get_picture_type_char) X(av_get_media_type_string) X(av_get_time_base_q)

// Like the other lists, this one applies the macro passed as X to each name. Nothing separates the
// entries, so X must supply its own semicolon: with MTS_FF_DECLARE, X(swr_init) becomes "inline
// decltype(&::swr_init) swr_init = nullptr;". Every line but the last ends in a backslash; a line
// added at the end needs one on the line before it, or the list stops early.
#define MTS_SWRESAMPLE_FUNCS(X) \
  X(swresample_version) X(swr_alloc) X(swr_alloc_set_opts2) X(swr_init) X(swr_is_initialized) X(swr_free) X(swr_close) \
  X(swr_convert) X(swr_get_delay) X(swr_get_out_samples) X(swr_set_compensation) X(swr_next_pts) X(swr_get_class)

// BitmapConverter.cpp takes its scalers from this list but its buffer sizes, plane pointers and
// memory from the libavutil one, so a conversion needs both libraries loaded. sws_getCachedContext
// accepts a null context and then creates one, which is why the converter can start with null
// scalers and needs no separate sws_getContext call.
#define MTS_SWSCALE_FUNCS(X) \
  X(swscale_version) X(sws_getContext) X(sws_getCachedContext) X(sws_freeContext) X(sws_scale) X(sws_scale_frame) \
  X(sws_get_class) X(sws_alloc_context) X(sws_init_context) X(sws_isSupportedInput) X(sws_isSupportedOutput)

// The prefix of a name does not tell its library: av_packet_alloc and the av_bsf_ functions are
// exported by libavcodec and belong here, while av_frame_alloc is in the libavutil list. An entry
// under the wrong library still compiles, because the headers of all of them are included above,
// but looking it up in that library by name can fail at run time. Subtitles have their own decode
// and encode calls here, as they do not go through the send and receive functions.
#define MTS_AVCODEC_FUNCS(X) \
  X(avcodec_version) X(avcodec_find_decoder) X(avcodec_find_decoder_by_name) X(avcodec_find_encoder) \
  X(avcodec_find_encoder_by_name) X(avcodec_alloc_context3) X(avcodec_free_context) X(avcodec_open2) \
  X(avcodec_parameters_alloc) X(avcodec_parameters_free) X(avcodec_parameters_copy) \
  X(avcodec_parameters_to_context) X(avcodec_parameters_from_context) \
  X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_send_frame) X(avcodec_receive_packet) \
  X(avcodec_flush_buffers) X(avcodec_decode_subtitle2) X(avcodec_encode_subtitle) X(avsubtitle_free) \
  X(avcodec_string) X(avcodec_get_name) X(avcodec_descriptor_get) X(avcodec_get_class) X(avcodec_align_dimensions2) \
  X(av_codec_iterate) X(av_codec_is_encoder) X(av_codec_is_decoder) X(avcodec_get_type) X(avcodec_profile_name) \
  X(av_get_bits_per_sample) X(av_get_profile_name) \
  X(av_packet_alloc) X(av_packet_free) X(av_packet_ref) X(av_packet_unref) X(av_packet_move_ref) X(av_packet_clone) \
  X(av_packet_rescale_ts) X(av_new_packet) X(av_packet_get_side_data) X(av_packet_make_refcounted) X(av_shrink_packet) \
  X(av_bsf_get_by_name) X(av_bsf_alloc) X(av_bsf_init) X(av_bsf_send_packet) X(av_bsf_receive_packet) X(av_bsf_free) \
  X(av_bsf_list_parse_str) \
  X(av_parser_init) X(av_parser_parse2) X(av_parser_close)

// Covers the containers and the avio_ byte streams below them. The two are released separately on
// output: avformat_free_context does not close the stream opened with avio_open, so avio_closep is
// needed as well, whereas avformat_close_input also closes an input stream that it opened itself.
// avio_seek serves for reading the position too, with offset 0 and SEEK_CUR. avio_printf is
// variadic, and its pointer type keeps that, so it is called like the original function.
#define MTS_AVFORMAT_FUNCS(X) \
  X(avformat_version) X(avformat_alloc_context) X(avformat_free_context) X(avformat_alloc_output_context2) \
  X(avformat_open_input) X(avformat_close_input) X(avformat_find_stream_info) X(av_find_best_stream) \
  X(avformat_new_stream) X(avformat_write_header) X(avformat_init_output) X(av_write_trailer) \
  X(av_interleaved_write_frame) X(av_write_frame) X(av_read_frame) X(av_read_pause) X(av_read_play) \
  X(av_seek_frame) X(avformat_seek_file) X(av_find_input_format) X(av_guess_format) X(av_guess_codec) \
  X(av_guess_sample_aspect_ratio) X(av_guess_frame_rate) X(av_stream_get_codec_timebase) \
  X(av_demuxer_iterate) X(av_muxer_iterate) X(av_codec_get_id) X(av_codec_get_tag) X(avformat_query_codec) \
  X(av_dump_format) X(av_filename_number_test) X(av_pkt_dump_log2) X(av_sdp_create) X(avformat_get_class) \
  X(av_new_program) \
  X(avio_alloc_context) X(avio_context_free) X(avio_open) X(avio_open2) X(avio_closep) X(avio_close) X(avio_seek) \
  X(avio_size) X(avio_feof) X(avio_write) X(avio_flush) X(avio_read) X(avio_skip) X(avio_find_protocol_name) \
  X(avio_enum_protocols) X(avio_w8) X(avio_printf)

// The buffersrc and buffersink functions are the two ends of a filter graph: frames enter through
// the first and are fetched from the second, once avfilter_graph_config has succeeded. The sink's
// size, format and time base are settled by that configuration, so the getters are of use only
// after it. avfilter_graph_free also frees the filters in the graph, but the result of
// av_buffersrc_parameters_alloc is released with av_free from the libavutil list.
#define MTS_AVFILTER_FUNCS(X) \
  X(avfilter_version) X(avfilter_get_by_name) X(avfilter_graph_alloc) X(avfilter_graph_free) \
  X(avfilter_graph_create_filter) X(avfilter_graph_parse_ptr) X(avfilter_graph_config) X(avfilter_link) \
  X(avfilter_inout_alloc) X(avfilter_inout_free) X(av_filter_iterate) X(avfilter_graph_alloc_filter) X(avfilter_init_str) \
  X(av_buffersrc_add_frame_flags) X(av_buffersrc_add_frame) X(av_buffersrc_parameters_alloc) X(av_buffersrc_parameters_set) \
  X(av_buffersink_get_frame) X(av_buffersink_get_frame_flags) X(av_buffersink_get_w) X(av_buffersink_get_h) \
  X(av_buffersink_get_format) X(av_buffersink_get_sample_aspect_ratio) X(av_buffersink_get_time_base) \
  X(av_buffersink_get_frame_rate) X(av_buffersink_set_frame_size)

// Holds both SDL audio interfaces, whose calls must not be mixed: a device from
// SDL_OpenAudioDevice is paused and closed by its id, while SDL_PauseAudio and SDL_CloseAudio act
// on the one opened by SDL_OpenAudio. Either way a device starts paused. SDL_CondWait must be
// called with the mutex locked, and a wait belongs in a loop that tests its condition again.
// SDL_GetTicks counts milliseconds in 32 bits and wraps after about 49 days, so times are to be
// compared by their difference.
#define MTS_SDL_FUNCS(X) \
  X(SDL_Init) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_Quit) X(SDL_GetError) X(SDL_setenv) \
  X(SDL_AddTimer) X(SDL_RemoveTimer) X(SDL_OpenAudioDevice) X(SDL_PauseAudioDevice) X(SDL_CloseAudioDevice) \
  X(SDL_OpenAudio) X(SDL_PauseAudio) X(SDL_CloseAudio) X(SDL_MixAudio) X(SDL_MixAudioFormat) X(SDL_LockAudioDevice) \
  X(SDL_UnlockAudioDevice) X(SDL_GetCurrentAudioDriver) X(SDL_GetCurrentVideoDriver) \
  X(SDL_WaitEvent) X(SDL_WaitEventTimeout) X(SDL_PushEvent) X(SDL_EventState) X(SDL_RegisterEvents) \
  X(SDL_CreateMutex) X(SDL_LockMutex) X(SDL_UnlockMutex) X(SDL_DestroyMutex) X(SDL_CreateCond) X(SDL_DestroyCond) \
  X(SDL_CondSignal) X(SDL_CondWait) X(SDL_CondWaitTimeout) X(SDL_CreateThread) X(SDL_WaitThread) X(SDL_GetTicks) X(SDL_Delay)
// C run-time functions handed to or used beside FFmpeg (bound from libc like the media libraries).
#define MTS_CRT_FUNCS(X) \
  X(fopen) X(fclose) X(fread) X(fwrite) X(fseek) X(ftell) X(fprintf) X(snprintf) X(vsnprintf) \
  X(strtod) X(strtol) X(strtok)
// clang-format on

namespace ff {
// The operand of decltype is not evaluated, so naming the global function here creates no
// reference for the linker. The leading :: selects the library's function and not the pointer
// being declared. The name must be declared by an included header and have no overloads, or its
// address has no single type. inline makes all source files share one pointer; without it, each
// file including this header would define its own and linking would fail.
#define MTS_FF_DECLARE(name) inline decltype(&::name) name = nullptr;
// Each list needs its own expansion here, or its names do not exist in ff. All lists share this
// one namespace, so a name entered in two of them is a redefinition and does not compile. The
// helper macro is removed afterwards, but the lists stay defined, so other code can expand them
// with a different X, such as one that turns each name into a string.
MTS_AVUTIL_FUNCS(MTS_FF_DECLARE)
MTS_SWRESAMPLE_FUNCS(MTS_FF_DECLARE)
MTS_SWSCALE_FUNCS(MTS_FF_DECLARE)
MTS_AVCODEC_FUNCS(MTS_FF_DECLARE)
MTS_AVFORMAT_FUNCS(MTS_FF_DECLARE)
MTS_AVFILTER_FUNCS(MTS_FF_DECLARE)
MTS_SDL_FUNCS(MTS_FF_DECLARE)
MTS_CRT_FUNCS(MTS_FF_DECLARE)
#undef MTS_FF_DECLARE
}  // namespace ff
