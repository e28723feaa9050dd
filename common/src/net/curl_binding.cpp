/*
 * Forwards each libcurl call through a function pointer held in the binding, after checking the
 * loaded flag and that one pointer. A partly filled table therefore works for the entries it has,
 * and a missing entry affects its own method alone. The methods keep no state and take no lock, so
 * thread rules and handle ownership are those of libcurl. url_get does more than forward: it turns
 * a string allocated by libcurl into a std::string and releases the original.
 */
#include "net/curl_binding.h"

namespace tarvik::net {

CURL* curl_binding::easy_init() const {
    if (!loaded || !easy_init_fn)
        return nullptr;
    return easy_init_fn();
}

CURLcode curl_binding::easy_setopt_large(CURL* easy, CURLoption option, curl_off_t value) const {
    // The entry point is variadic and reads this argument as curl_off_t. The parameter type
    // converts a caller's int or long before the call, which the variadic call itself would not
    // do.
    if (!loaded || !easy_setopt_fn)
        return CURLE_FAILED_INIT;
    return easy_setopt_fn(easy, option, value);
}

void curl_binding::easy_cleanup(CURL* easy) const {
    if (loaded && easy_cleanup_fn)
        easy_cleanup_fn(easy);
}

bool curl_binding::easy_reset(CURL* easy) const {
    // curl_easy_reset returns nothing, so this result is how a caller learns that the old options
    // are still set on the handle.
    if (!loaded || !easy_reset_fn)
        return false;
    easy_reset_fn(easy);
    return true;
}

curl_slist* curl_binding::slist_append(curl_slist* list, const char* text) const {
    // Null is also libcurl's own failure result. In both cases the list passed in is unchanged and
    // still the caller's to free, so keep the old pointer until the result is checked.
    if (!loaded || !slist_append_fn)
        return nullptr;
    return slist_append_fn(list, text);
}

void curl_binding::slist_free_all(curl_slist* list) const {
    if (loaded && slist_free_all_fn)
        slist_free_all_fn(list);
}

CURLM* curl_binding::multi_init() const {
    if (!loaded || !multi_init_fn)
        return nullptr;
    return multi_init_fn();
}

CURLMcode curl_binding::multi_add_handle(CURLM* multi, CURL* easy) const {
    if (!loaded || !multi_add_handle_fn)
        return CURLM_BAD_HANDLE;
    return multi_add_handle_fn(multi, easy);
}

CURLMcode curl_binding::multi_remove_handle(CURLM* multi, CURL* easy) const {
    if (!loaded || !multi_remove_handle_fn)
        return CURLM_BAD_HANDLE;
    return multi_remove_handle_fn(multi, easy);
}

CURLMcode curl_binding::multi_perform(CURLM* multi, int* running) const {
    if (!loaded || !multi_perform_fn) {
        // A loop that tests the running count after the call then reads a defined value; passing
        // null is allowed here.
        if (running)
            *running = 0;
        return CURLM_BAD_HANDLE;
    }
    return multi_perform_fn(multi, running);
}

CURLMcode curl_binding::multi_wait(CURLM* multi, curl_waitfd* extra, unsigned int extra_count,
                                   int timeout_ms, int* descriptors) const {
    if (!loaded || !multi_wait_fn) {
        // The fallback returns at once instead of waiting timeout_ms, so a loop that relies on
        // this call for its pace must check the result code.
        if (descriptors)
            *descriptors = -1;
        return CURLM_BAD_HANDLE;
    }
    return multi_wait_fn(multi, extra, extra_count, timeout_ms, descriptors);
}

CURLMcode curl_binding::multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int extra_count,
                                   int timeout_ms, int* descriptors) const {
    if (!loaded || !multi_poll_fn) {
        if (descriptors)
            *descriptors = -1;
        return CURLM_BAD_HANDLE;
    }
    return multi_poll_fn(multi, extra, extra_count, timeout_ms, descriptors);
}

CURLMcode curl_binding::multi_wakeup(CURLM* multi) const {
    if (!loaded || !multi_wakeup_fn)
        return CURLM_BAD_HANDLE;
    return multi_wakeup_fn(multi);
}

CURLMsg* curl_binding::multi_info_read(CURLM* multi, int* messages_left) const {
    if (!loaded || !multi_info_read_fn) {
        if (messages_left)
            *messages_left = 0;
        return nullptr;
    }
    return multi_info_read_fn(multi, messages_left);
}

CURLMcode curl_binding::multi_cleanup(CURLM* multi) const {
    if (!loaded || !multi_cleanup_fn)
        return CURLM_BAD_HANDLE;
    return multi_cleanup_fn(multi);
}

CURLU* curl_binding::url() const {
    if (!loaded || !url_fn)
        return nullptr;
    return url_fn();
}

CURLUcode curl_binding::url_set(CURLU* url, CURLUPart part, const char* text,
                                unsigned int flags) const {
    if (!loaded || !url_set_fn)
        return CURLUE_BAD_HANDLE;
    return url_set_fn(url, part, text, flags);
}

CURLUcode curl_binding::url_get(CURLU* url, CURLUPart part, std::string& text,
                                unsigned int flags) const {
    // Cleared before the first return, so no text from an earlier call survives a failure.
    text.clear();
    // free_fn is required before the call because the string that url_get_fn allocates could not
    // be released without it.
    if (!loaded || !url_get_fn || !free_fn)
        return CURLUE_BAD_HANDLE;
    char* part_text = nullptr;
    const CURLUcode result = url_get_fn(url, part, &part_text, flags);
    if (part_text) {
        // The text is copied before free_fn runs, and on success alone; the release happens
        // whatever the result was.
        if (result == CURLUE_OK)
            text = part_text;
        free_fn(part_text);
    }
    return result;
}

void curl_binding::url_cleanup(CURLU* url) const {
    if (loaded && url_cleanup_fn)
        url_cleanup_fn(url);
}

} // namespace tarvik::net
