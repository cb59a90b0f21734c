// The download driver: fetches the built-in address into a local file with up
// to five attempts, redirects, the 407 reaction and pauses; the only entry
// into the download component for the update run.
#pragma once

#include "download/context.h"

#include <windows.h>

#include <string>

// "http://" + update host + "/files/emupdate/" + the update cabinet's name.
std::wstring DownloadUrl();

DWORD DownloadFile(DownloadContext& context, const wchar_t* target);
DWORD GetInetFile(DownloadContext& context, const wchar_t* target);
bool CopyFileWithRetry(const wchar_t* destination, const wchar_t* source);

