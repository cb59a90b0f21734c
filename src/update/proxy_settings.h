// Reads the product's own network settings (Setup\setup.ini, section Common)
// into the download context, decoding "b?"-prefixed Base64 passwords.
#pragma once

#include <windows.h>

int LoadProxySettings();
// The clear password of a "NetPwd" value into clear (capacity + 1 units):
// a plain value as it is, an encoded one decoded; the result is that of the
// decoding (0, 87 or 122), 0 for a plain value. Never raises.
int DecodeNetPassword(const wchar_t* text, wchar_t* clear, int capacity);
// length: capacity of out on entry, the bytes text decodes to on return
// (delivered unless the result is 122). Results 0, 87 or 122; never raises.
int Base64Decode(const char* text, unsigned char* out, DWORD& length);
