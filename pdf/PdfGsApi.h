// The Ghostscript library's documented C entry points, as far as Quillet
// calls them, and the values it compares their results with. Shared by the
// binding (PdfGhostScript.cpp) and the preview worker (tools/preview), which
// both load the library by path and look the entry points up by name.
#pragma once

using TGsRevision = int (*)(void* revision, int length);
using TGsNewInstance = int (*)(void** instance, void* callerHandle);
using TGsDeleteInstance = void (*)(void* instance);
using TGsInitWithArgs = int (*)(void* instance, int argc, char** argv);
using TGsExit = int (*)(void* instance);
using TGsStdin = int (*)(void* caller, char* buffer, int length);
using TGsStdout = int (*)(void* caller, const char* text, int length);
using TGsSetStdio = int (*)(void* instance, TGsStdin in, TGsStdout out, TGsStdout err);
using TGsSetArgEncoding = int (*)(void* instance, int encoding);

constexpr int kGsArgEncodingUtf8 = 1;
// What the library answers when the interpreter quit normally.
constexpr int kGsErrorQuit = -101;
