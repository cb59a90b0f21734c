// The download driver: fetches the built-in address into a local file with up
// to five attempts, redirects, the 407 reaction and pauses; the only entry
// into the download component for the update run.
#pragma once

#include "download/context.h"

#include <windows.h>

// "http://" + update host + "/files/emupdate/20150209.cab"
extern const wchar_t kDownloadUrl[];

DWORD DownloadFile(DownloadContext& context, const wchar_t* target);
DWORD GetInetFile(DownloadContext& context, const wchar_t* target);
bool CopyFileWithRetry(const wchar_t* destination, const wchar_t* source);

