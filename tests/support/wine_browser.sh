#!/bin/sh
# The browser of the Windows tests under Wine. The updater opens the download
# page with ShellExecuteW, which Wine hands to the prefix's http and https
# handler: by default winebrowser, which starts the host's own browser (and
# can outlive the test by minutes, holding its standard error and so ctest's
# log). No test may start a real browser.
#
#   wine_browser.sh install   makes this script the http and https handler
#                             and winebrowser's only browser of the prefix
#                             $WINEPREFIX, which must be set (the ctest
#                             fixture wine_browser runs it before the first
#                             test)
#   wine_browser.sh URL       what the handler runs: writes URL, whole, to the
#                             Linux path in $TARVIK_TEST_OPENED_PAGE when a
#                             test set it, and exits at once either way
#
# Wine starts a Linux program that a handler names with the Windows process's
# environment, so the variable a test sets reaches this script; winebrowser
# passes on only its own Linux environment, hence the handler comes first.
set -u

if [ "${1:-}" != install ]; then
    target=${TARVIK_TEST_OPENED_PAGE:-}
    if [ -n "$target" ]; then
        printf '%s' "${1:-}" >"$target.partial" && mv "$target.partial" "$target"
    fi
    exit 0
fi

# A prefix of the tests' own: the handler stays in place after the run, which
# a prefix used for anything else must not get.
if [ -z "${WINEPREFIX:-}" ]; then
    echo "the Windows tests change the Wine prefix's browser: run them with WINEPREFIX naming" \
        "a prefix of their own (scripts/test uses build/wineprefix), not ~/.wine" >&2
    exit 1
fi
prefix=$WINEPREFIX
if [ ! -f "$prefix/system.reg" ]; then
    echo "no Wine prefix at $prefix yet (wineboot -i makes one)" >&2
    exit 1
fi
self=$(realpath "$0")
# Wine reads the handler's command line with the Windows rules, where only
# double quotes quote.
case "$self" in
*'"'* | *,*)
    echo "the path $self cannot be named in a handler's command line" >&2
    exit 1
    ;;
esac
command="Z:\\bin\\sh \"$self\" \"%1\""
failed=0
for scheme in http https; do
    key="HKLM\\Software\\Classes\\$scheme\\shell\\open\\command"
    wine reg add "$key" /ve /d "$command" /f >/dev/null 2>&1 || failed=1
    # What the handler is, read back: a prefix that kept its old one would
    # start the host's browser.
    wine reg query "$key" /ve 2>/dev/null | grep -qF "$self" || failed=1
done
# Anything that still reaches winebrowser gets this script too, without a
# test's variable: it opens nothing.
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "/bin/sh \"$self\"" /f \
    >/dev/null 2>&1 || failed=1
if [ "$failed" -ne 0 ]; then
    echo "could not make $self the browser of the prefix $prefix" >&2
    exit 1
fi
echo "browser of $prefix: $self"
