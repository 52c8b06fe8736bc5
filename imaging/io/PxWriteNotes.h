// What a save changed of a picture, said in the same words on every road
// that writes pictures (pxtool, Save Image, Save Target): the writers put
// these notes into TPxIOParams::WriteMessage, the roads show that message.
// No Qt; any thread.
#pragma once

#include <string>

class TPxBitmap;
class TPxIOParams;

// True when the bitmap has an alpha channel with a pixel that is not fully
// opaque (the channel's own full flag is not trusted).
bool PxHasTransparency(TPxBitmap& bitmap);

// True when every pixel is black or white (a 1-bit picture, or one of
// another format that uses no other colour).
bool PxIsBlackAndWhiteOnly(TPxBitmap& bitmap);

// True when some pixel is partly transparent (alpha neither 0 nor 255).
bool PxHasPartialTransparency(TPxBitmap& bitmap);

// "<holder> holds no transparency; the alpha channel was dropped", e.g.
// holder "a .jpg file" or "JPEG compression".
std::string NoteTransparencyDropped(const std::string& holder);
// "<holder> holds clear or opaque pixels only: partly transparent pixels
// were made clear or opaque"
std::string NotePartialTransparency(const std::string& holder);
// "<why>: the picture was made black and white", e.g. why "a .pbm file
// holds black and white only".
std::string NoteMadeBlackAndWhite(const std::string& why);
// "a .ext file" for the extension the picture is being saved under (the
// format's usual one when the save has none, e.g. a stream).
std::string SavedFileKind(const TPxIOParams& params, const std::string& usualExtension);

// Appends a note to the params' write message ("; " between notes).
void AddWriteNote(TPxIOParams& params, const std::string& note);
// For writers whose files hold no transparency: says that the bitmap's was
// dropped, when it has any. True when it said so.
bool NoteTransparencyDroppedIfAny(TPxBitmap& bitmap, TPxIOParams& params, const std::string& usualExtension);
