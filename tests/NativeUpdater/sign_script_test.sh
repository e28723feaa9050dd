#!/usr/bin/env bash
# scripts/sign: what it writes verifies with minisign and carries exactly
# "<free text> product=<id> build=<n>" as its trusted comment; arguments a
# signed build would read as malformed are refused before anything is
# written.
#
#   sign_script_test.sh SCRIPT KEYS_DIR
set -uo pipefail
sign=$1
keys=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'launcher bytes\n' >"$work/launcher"

failed=0
passed=0
fail() {
    echo "FAILED: $*"
    failed=$((failed + 1))
}

# accept NAME EXPECTED_COMMENT ARGS...: signs, verifies, compares the comment.
accept() {
    local name=$1 expected=$2
    shift 2
    rm -f "$work/launcher.minisig"
    if ! bash "$sign" -s "$keys/test_update.key" "$@" "$work/launcher" >"$work/out" 2>&1; then
        fail "$name: refused: $(cat "$work/out")"
        return
    fi
    if ! minisign -V -q -p "$keys/test_update.pub" -m "$work/launcher" >/dev/null 2>&1; then
        fail "$name: the signature does not verify"
        return
    fi
    local comment
    comment=$(sed -n 's/^trusted comment: //p' "$work/launcher.minisig")
    if [[ "$comment" != "$expected" ]]; then
        fail "$name: trusted comment \"$comment\", expected \"$expected\""
        return
    fi
    passed=$((passed + 1))
}

# refuse NAME WORDS ARGS...: fails, says WORDS, writes no signature.
refuse() {
    local name=$1 words=$2
    shift 2
    rm -f "$work/launcher.minisig"
    if bash "$sign" "$@" >"$work/out" 2>&1; then
        fail "$name: accepted"
    elif ! grep -qF -- "$words" "$work/out"; then
        fail "$name: the message does not say \"$words\": $(cat "$work/out")"
    elif [[ -e "$work/launcher.minisig" ]]; then
        fail "$name: a signature was written"
    else
        passed=$((passed + 1))
    fi
}

key=(-s "$keys/test_update.key")
file=$work/launcher

accept TokensOnly "product=velmora_caverns build=230" -p velmora_caverns -b 230
accept WithFreeText "launcher 2.3.1 product=velmora_caverns build=230" \
    -p velmora_caverns -b 230 -t "launcher 2.3.1"
accept BuildZero "product=a build=0" -p a -b 0
accept TheLargestBuild "product=velmora_caverns build=18446744073709551615" \
    -p velmora_caverns -b 18446744073709551615
accept FreeTextWithAGlob "a * b product=velmora_caverns build=2" -p velmora_caverns -b 2 -t "a * b"

refuse NoProduct "product id" "${key[@]}" -b 2 "$file"
refuse UpperCaseProduct "product id" "${key[@]}" -p Velmora -b 2 "$file"
refuse ProductWithASpace "product id" "${key[@]}" -p "velmora caverns" -b 2 "$file"
refuse ProductOf65Characters "product id" "${key[@]}" -p "$(printf 'a%.0s' {1..65})" -b 2 "$file"
refuse NoBuild "build" "${key[@]}" -p velmora_caverns "$file"
refuse LeadingZeros "leading zeros" "${key[@]}" -p velmora_caverns -b 0230 "$file"
refuse NegativeBuild "decimal" "${key[@]}" -p velmora_caverns -b -1 "$file"
refuse BuildWithLetters "decimal" "${key[@]}" -p velmora_caverns -b 12x "$file"
refuse BuildBeyondSixtyFourBits "larger than 18446744073709551615" \
    "${key[@]}" -p velmora_caverns -b 18446744073709551616 "$file"
refuse BuildOfTwentyOneDigits "larger than" "${key[@]}" -p velmora_caverns -b 100000000000000000000 "$file"
refuse BuildTokenInTheFreeText "build=3" "${key[@]}" -p velmora_caverns -b 2 -t "v2 build=3" "$file"
refuse ProductTokenInTheFreeText "product=x" "${key[@]}" -p velmora_caverns -b 2 -t "product=x" "$file"
refuse ControlCharacterInTheFreeText "control character" \
    "${key[@]}" -p velmora_caverns -b 2 -t "$(printf 'line\nbreak')" "$file"
refuse NoKey "secret key" -p velmora_caverns -b 2 "$file"
refuse NoFile "is not a file" "${key[@]}" -p velmora_caverns -b 2 "$work/missing"

echo "$passed passed, $failed failed"
((failed == 0))
