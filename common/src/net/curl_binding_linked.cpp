// Fills the binding from the libcurl this program links.
#include "net/curl_binding.h"

namespace tarvik::net {

namespace {

std::shared_ptr<const curl_binding> make_linked_binding() {
    auto binding = std::make_shared<curl_binding>();
    // Once per process, before any other libcurl call; libcurl's global state
    // then lives until exit (a cleanup at exit could race a late transfer).
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return binding;
    // The parentheses keep libcurl's type-checking macros from expanding.
    binding->easy_init_fn = (curl_easy_init);
    binding->easy_setopt_fn = (curl_easy_setopt);
    binding->easy_getinfo_fn = (curl_easy_getinfo);
    binding->easy_cleanup_fn = (curl_easy_cleanup);
    binding->easy_reset_fn = (curl_easy_reset);
    binding->slist_append_fn = (curl_slist_append);
    binding->slist_free_all_fn = (curl_slist_free_all);
    binding->multi_init_fn = (curl_multi_init);
    binding->multi_add_handle_fn = (curl_multi_add_handle);
    binding->multi_remove_handle_fn = (curl_multi_remove_handle);
    binding->multi_perform_fn = (curl_multi_perform);
    binding->multi_wait_fn = (curl_multi_wait);
    binding->multi_poll_fn = (curl_multi_poll);
    binding->multi_wakeup_fn = (curl_multi_wakeup);
    binding->multi_info_read_fn = (curl_multi_info_read);
    binding->multi_cleanup_fn = (curl_multi_cleanup);
    binding->url_fn = (curl_url);
    binding->url_set_fn = (curl_url_set);
    // libcurl 7.x takes the handle as mutable, 8.x as const: both fit here.
    binding->url_get_fn = [](CURLU* url, CURLUPart part, char** text, unsigned int flags) {
        return curl_url_get(url, part, text, flags);
    };
    binding->url_cleanup_fn = (curl_url_cleanup);
    binding->free_fn = (curl_free);
    binding->loaded = true;
    return binding;
}

} // namespace

std::shared_ptr<const curl_binding> curl_binding::linked() {
    static const std::shared_ptr<const curl_binding> binding = make_linked_binding();
    return binding;
}

} // namespace tarvik::net
