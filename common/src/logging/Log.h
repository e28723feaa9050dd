// Log statements: the one call-site protocol of the whole system.
//
// A statement is a few short-lived objects built where it stands, filled by
// operator<<, and finished when its full expression ends. Four forms:
//
//   LOG_LINE(INFO) << "text";                     one log line
//   LOG_BREADCRUMB(INFO, UPDATE) << "text";       log line + breadcrumb for the client
//   LOG_EVENT_LINE(ERROR) << "text";              log line + error event for the client
//   LOG_EVENT(ERROR) << "text";                   error event only, no log line
//
// Each records its own source file and line. Debug statements produce
// nothing at all. A statement never fails towards its caller: it returns
// nothing and throws nothing.
//
// `logging::protect` marks the line as carrying protected data: everything
// after the prefix is replaced by its sealed form (see protect.h), in the
// log file and in what the error-report client receives:
//
//   LOG_LINE(INFO) << logging::protect << "token " << token;
//
// Implementation notes for readers: the macros construct the LogLine before
// the stream, so that at the end of the full expression the stream ends
// first (the client gets the breadcrumb before the line reaches the file)
// and the moved-from line, destroyed last, produces nothing.
#pragma once

#include "logging/LogLevel.h"
#include "logging/LogStatements.h"

#define TARVIK_LOG_LINE_IMPL(LEVEL)                                                                \
    ::logging::LogLine(::logging::LogLevel::LEVEL, ::logging::source_file_view(__FILE__), __LINE__)

#define LOG_LINE(LEVEL) TARVIK_LOG_LINE_IMPL(LEVEL)

#define LOG_BREADCRUMB(LEVEL, CATEGORY)                                                            \
    (TARVIK_LOG_LINE_IMPL(LEVEL) >>                                                                \
     ::logging::BreadcrumbStream(::logging::LogLevel::LEVEL,                                       \
                                 ::logging::source_file_view(__FILE__), __LINE__,                  \
                                 ::logging::LogCategory::CATEGORY, "default"))

#define LOG_EVENT_LINE(LEVEL)                                                                      \
    (TARVIK_LOG_LINE_IMPL(LEVEL) >> ::logging::EventStream(::logging::LogLevel::LEVEL,             \
                                                           ::logging::source_file_view(__FILE__),  \
                                                           __LINE__))

#define LOG_EVENT(LEVEL)                                                                           \
    ::logging::EventStream(::logging::LogLevel::LEVEL, ::logging::source_file_view(__FILE__),      \
                           __LINE__)
