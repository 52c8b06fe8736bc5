// Built-in translations of the message table, one array of 139 UTF-8 texts
// per language slot (null entries stay empty).
#pragma once

// Texts of a language slot (2 to 17), or null when none are built in.
const char* const* BuiltInMessageTexts(int slot);
