#include "net/detail/net_classification.h"

#include "net/curl_binding.h"

#include <cstring>
#include <utility>

namespace tarvik::net {

namespace {

std::string failed_with_result(const std::string& text, int result, const std::string& name) {
    return "NetQueue: Action failed with result \"" + text + "\" (" + std::to_string(result) +
           ") : " + name;
}

} // namespace

NetClassification classify_transfer(int result, long status, const std::string& error_text,
                                    const std::string& name) {
    const auto contains = [&](const char* needle) {
        return error_text.find(needle) != std::string::npos;
    };
    if (result == CURLE_OK)
        return {status < 400 ? NetResultKind::SUCCESS : NetResultKind::FAILED, ""};
    if (result == CURLE_OPERATION_TIMEDOUT ||
        (result == CURLE_COULDNT_CONNECT && contains("Connection timed out")))
        return {NetResultKind::TIMED_OUT, "NetQueue: Action timed out: " + name};
    if (result == CURLE_COULDNT_RESOLVE_HOST || contains("Could not contact DNS servers"))
        return {NetResultKind::DNS_FAILURE, "NetQueue: Failed to contact DNS servers: " + name};
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return {NetResultKind::ABORTED, "NetQueue: Action aborted: " + name};
    if (result == CURLE_WRITE_ERROR)
        return {NetResultKind::FAILED, "NetQueue: Action failed in handler write: " + name};
    return {NetResultKind::FAILED, failed_with_result(error_text, result, name)};
}

std::string over_limit_message(std::int64_t limit) {
    return "The reply is larger than the limit of " + std::to_string(limit) + " bytes";
}

AttemptClassification classify_attempt(const NetRequestInternal& internal, int result,
                                       long status) {
    const std::string& name = internal.name;
    if (internal.over_limit) {
        // Ended by a callback that counted the reply, not by a handler.
        std::string text = over_limit_message(internal.request->max_response_bytes);
        return {{NetResultKind::FAILED, "NetQueue: Action failed: " + text + ": " + name}, text};
    }
    if (!internal.refused_redirect.empty()) {
        // Ended by the header callback, not by a handler's write.
        std::string text = "Redirect to another host not followed: " + internal.refused_redirect;
        return {{NetResultKind::FAILED, failed_with_result(text, result, name)}, text};
    }
    std::string text =
        result == CURLE_OK
            ? std::string()
            : std::string(internal.error_buffer,
                          strnlen(internal.error_buffer, sizeof internal.error_buffer));
    NetClassification classified = classify_transfer(result, status, text, name);
    return {std::move(classified), std::move(text)};
}

AttemptEnd end_of_attempt(AttemptOutcome outcome, std::optional<NetFinalizeResult> verdict,
                          NetResultKind kind) {
    if (outcome == AttemptOutcome::UNSTARTED)
        return {AttemptNext::COMPLETE, NetResultKind::FAILED};
    if (verdict == NetFinalizeResult::RETRY)
        return {outcome == AttemptOutcome::OFFLINE ? AttemptNext::QUEUE_AFTER_PASS
                                                   : AttemptNext::QUEUE_NOW,
                kind};
    if (outcome == AttemptOutcome::TRANSFERRED && verdict == NetFinalizeResult::DONE)
        return {AttemptNext::COMPLETE, NetResultKind::SUCCESS};
    if (outcome == AttemptOutcome::TRANSFERRED && verdict == NetFinalizeResult::FAILED)
        return {AttemptNext::COMPLETE, NetResultKind::FAILED};
    return {AttemptNext::COMPLETE, kind};
}

} // namespace tarvik::net
