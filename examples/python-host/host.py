"""A host app in Python: the SDK's shared library through ctypes, started
in a sandbox directory on the real platform, then stopped.

    LD_LIBRARY_PATH=<prefix>/lib python3 examples/python-host/host.py SANDBOX
"""
import ctypes
import sys

MURRO_OK = 0


def main(sandbox: str) -> int:
    sdk = ctypes.CDLL("libmurropellik.so.4")
    sdk.murro_use_sandbox.argtypes = [ctypes.c_char_p]
    sdk.murro_start.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    sdk.murro_user_id.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    sdk.murro_free_string.argtypes = [ctypes.c_void_p]
    sdk.murro_pass_third_party_user_id.argtypes = [ctypes.c_char_p]

    if sdk.murro_use_sandbox(sandbox.encode("utf-8")) != MURRO_OK:
        return 1
    code = ctypes.c_int(-1)
    if sdk.murro_start(None, 0, ctypes.byref(code)) != MURRO_OK:
        return 1
    # Bad input gets an error code, never a crash.
    assert sdk.murro_pass_third_party_user_id(b"\xff\xfe") != MURRO_OK
    assert sdk.murro_pass_third_party_user_id(None) != MURRO_OK
    text = ctypes.c_void_p()
    if sdk.murro_user_id(ctypes.byref(text)) != MURRO_OK:
        return 1
    user = ctypes.string_at(text).decode("utf-8")
    sdk.murro_free_string(text)
    print(f"MurroPellik started with code {code.value} for user {user}")
    sdk.murro_stop()
    return 0 if code.value == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
