# Which update settings the configure step accepts. Run: cmake -P update_settings_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/UpdateSettings.cmake)

set(feed "https://example.org/sleevora/feed.json")
set(public "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")
# What the signing tool's keygen writes, and the same key's 64-byte libsodium form.
set(pem "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VahqvKU4MWMhLB2UL4ehMf9Vu0fC0nPqRqr\n-----END PRIVATE KEY-----\n")
set(secret "nWGxne/9VqGq8pTgxYyEsHZQvh6Ex/1W7R8LSc+pGqvXWpgBgrEKt9VL/tPJZAc6DuFy89qmIyWvAhpo9wdRGg==")

set(failures 0)
# check(NAME FEED KEY EXPECTED): EXPECTED is empty for accepted, else a piece of the message.
function(check name feed key expected)
    sleevora_update_settings_problem("${feed}" "${key}" problem)
    if(expected STREQUAL "")
        if(NOT problem STREQUAL "")
            message(SEND_ERROR "${name}: refused: ${problem}")
        endif()
    elseif(NOT problem MATCHES "${expected}")
        message(SEND_ERROR "${name}: wanted a refusal saying '${expected}', got '${problem}'")
    endif()
endfunction()

check("updates off" "" "" "")
check("a feed and its public key" "${feed}" "${public}" "")
check("a PEM private key" "${feed}" "${pem}" "holds a private key")
check("a libsodium secret key" "${feed}" "${secret}" "not a 32-byte Ed25519 public key")
check("a public key with a newline" "${feed}" "${public}\n" "not a 32-byte Ed25519 public key")
check("a public key cut short" "${feed}" "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUR=" "not a 32-byte")
check("33 bytes' worth" "${feed}" "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURoA" "not a 32-byte")
check("a last character with bits past 32 bytes" "${feed}" "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURp=" "not a 32-byte")
check("a file name" "${feed}" "/home/me/signing-key.pub" "not a 32-byte")
check("a plain http feed" "http://example.org/feed.json" "${public}" "https")
check("a feed without a key" "${feed}" "" "without SLEEVORA_UPDATE_KEY")
check("a key without a feed" "" "${public}" "without SLEEVORA_UPDATE_FEED")
