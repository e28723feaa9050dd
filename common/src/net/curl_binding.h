// The one way the network queue reaches libcurl.
//
// A table of libcurl entry points plus a loaded flag. While the flag is clear
// (or an entry is missing) every call returns its fixed fallback without doing
// anything: no handle, CURLE_FAILED_INIT for options and information,
// CURLM_BAD_HANDLE for multi calls, with their count out-parameters set to
// "nothing" (running 0, descriptors -1, messages left 0). A queue built on an
// unloaded binding therefore runs, but every transfer fails to start.
//
// linked() is the binding filled from the libcurl this program links; the
// first call performs libcurl's process-wide initialisation, once, in a
// thread-safe way. A default-constructed binding is not loaded; tests may
// fill one with their own entry points.
#pragma once

#include <curl/curl.h>
// On Windows curl.h includes <winsock2.h> and so <windows.h>, whose DELETE
// (winnt.h) would replace NetMethod::DELETE wherever this header went first.
#ifdef DELETE
#undef DELETE
#endif

#include <memory>
#include <string>
#include <type_traits>

namespace tarvik::net {

struct curl_binding {
    bool loaded = false;

    CURL* (*easy_init_fn)() = nullptr;
    CURLcode (*easy_setopt_fn)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo_fn)(CURL*, CURLINFO, ...) = nullptr;
    void (*easy_cleanup_fn)(CURL*) = nullptr;
    void (*easy_reset_fn)(CURL*) = nullptr;
    curl_slist* (*slist_append_fn)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all_fn)(curl_slist*) = nullptr;
    CURLM* (*multi_init_fn)() = nullptr;
    CURLMcode (*multi_add_handle_fn)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_remove_handle_fn)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_perform_fn)(CURLM*, int*) = nullptr;
    CURLMcode (*multi_wait_fn)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
    CURLMcode (*multi_poll_fn)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
    CURLMcode (*multi_wakeup_fn)(CURLM*) = nullptr;
    CURLMsg* (*multi_info_read_fn)(CURLM*, int*) = nullptr;
    CURLMcode (*multi_cleanup_fn)(CURLM*) = nullptr;
    CURLU* (*url_fn)() = nullptr;
    CURLUcode (*url_set_fn)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
    CURLUcode (*url_get_fn)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
    void (*url_cleanup_fn)(CURLU*) = nullptr;
    void (*free_fn)(void*) = nullptr;

    // The binding of the linked libcurl (initialised on first use).
    static std::shared_ptr<const curl_binding> linked();

    CURL* easy_init() const;
    // Options taking a long or a pointer (data, string or callback).
    template <class T>
    CURLcode easy_setopt(CURL* easy, CURLoption option, T value) const {
        static_assert(std::is_same_v<T, long> || std::is_pointer_v<T> || std::is_null_pointer_v<T>,
                      "libcurl options take a long, a pointer or a 64-bit value "
                      "(easy_setopt_large)");
        if (!loaded || !easy_setopt_fn)
            return CURLE_FAILED_INIT;
        return easy_setopt_fn(easy, option, value);
    }
    // Options of the 64-bit form (curl_off_t).
    CURLcode easy_setopt_large(CURL* easy, CURLoption option, curl_off_t value) const;
    template <class T>
    CURLcode easy_getinfo(CURL* easy, CURLINFO info, T* out) const {
        if (!loaded || !easy_getinfo_fn)
            return CURLE_FAILED_INIT;
        return easy_getinfo_fn(easy, info, out);
    }
    void easy_cleanup(CURL* easy) const;
    // False when the binding cannot reset a handle.
    bool easy_reset(CURL* easy) const;
    curl_slist* slist_append(curl_slist* list, const char* text) const;
    void slist_free_all(curl_slist* list) const;
    CURLM* multi_init() const;
    CURLMcode multi_add_handle(CURLM* multi, CURL* easy) const;
    CURLMcode multi_remove_handle(CURLM* multi, CURL* easy) const;
    CURLMcode multi_perform(CURLM* multi, int* running) const;
    CURLMcode multi_wait(CURLM* multi, curl_waitfd* extra, unsigned int extra_count, int timeout_ms,
                         int* descriptors) const;
    // Like multi_wait, but a multi_wakeup from any thread ends it at once.
    CURLMcode multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int extra_count, int timeout_ms,
                         int* descriptors) const;
    // Thread-safe while the multi handle lives.
    CURLMcode multi_wakeup(CURLM* multi) const;
    CURLMsg* multi_info_read(CURLM* multi, int* messages_left) const;
    CURLMcode multi_cleanup(CURLM* multi) const;
    // libcurl's URL parser, so that a URL means here what it means to the
    // transfer. Not loaded: no handle, CURLUE_BAD_HANDLE, nothing read.
    CURLU* url() const;
    CURLUcode url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) const;
    // The part as a string; "" on any failure.
    CURLUcode url_get(CURLU* url, CURLUPart part, std::string& text, unsigned int flags) const;
    void url_cleanup(CURLU* url) const;
};

} // namespace tarvik::net
