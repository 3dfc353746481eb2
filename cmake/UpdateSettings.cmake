# The update settings a build is configured with: the feed's address and the public key that
# signs it, both or neither. A key that is anything but an Ed25519 public key in base64 (a
# private key pasted by mistake above all) fails the configure step, so it never ends up
# compiled into the program.

# sleevora_update_settings_problem(FEED KEY OUT): OUT is empty when FEED and KEY may be
# built in, else it says what is wrong.
function(sleevora_update_settings_problem feed key out)
    set(problem "")
    if(key MATCHES "PRIVATE KEY")
        set(problem "SLEEVORA_UPDATE_KEY holds a private key: give its public key instead (tools/sleevora-sign-update pubkey KEY.pem prints it)")
    elseif(key)
        # 32 bytes in base64: 43 characters, the last carrying 4 bits (so one of 16), and "=".
        string(LENGTH "${key}" length)
        if(NOT length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
            set(problem "SLEEVORA_UPDATE_KEY is not a 32-byte Ed25519 public key in base64 (${length} characters): it must be the 44 characters tools/sleevora-sign-update pubkey prints")
        endif()
    endif()
    if(NOT problem)
        if(feed AND NOT feed MATCHES "^https://[^/?#]")
            set(problem "SLEEVORA_UPDATE_FEED must be an https address")
        elseif(feed AND NOT key)
            set(problem "SLEEVORA_UPDATE_FEED is set without SLEEVORA_UPDATE_KEY: set both or neither")
        elseif(key AND NOT feed)
            set(problem "SLEEVORA_UPDATE_KEY is set without SLEEVORA_UPDATE_FEED: set both or neither")
        endif()
    endif()
    set(${out} "${problem}" PARENT_SCOPE)
endfunction()
