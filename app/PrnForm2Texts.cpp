// The print window's captions from the image dialogs' message table. Kept
// apart from PrnForm2.cpp: the message table and the image I/O each declare
// the language enumeration, so one source cannot include both.
#include "imaging/model/PxMessages.h"

#include <string>

std::string PrintWindowText(int index, uint8_t language) {
  return GetMessageText(index, static_cast<TMsgLanguage>(language));
}
