// The conversion between a page's TIFF imaging-annotation marks (tag 32932,
// imaging/model/PxImagingAnnot.h) and the objects of an annotation layer.
//
// Mark texts and face names are 8-bit: read as Windows-1251 or -1253 when
// the mark's character-set byte is 204 or 161, otherwise by the user's
// language (Russian 1251, Greek 1253, others 1252); written as 1252, or as
// 1251/1253 with that byte when the text needs it. Characters none of them
// holds become "?". Layer texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

class TPxImagingAnnot;
class TPxVectCore;

// Replaces the marks by marks built from the layer's objects (z-order).
// False without a layer.
bool CopyObjectsFromVect(TPxImagingAnnot& annot, TPxVectCore* layer);
// Appends one object per convertible mark; the layer's objects stay. False
// without a layer.
bool CopyObjectsToVect(const TPxImagingAnnot& annot, TPxVectCore* layer);

// The user's language for marks without a character set (a Windows-style
// primary language: 0x19 Russian, 0x08 Greek). From LC_ALL, LC_MESSAGES or
// LANG unless set.
int AnnotTextLanguage();
void SetAnnotTextLanguage(int primaryLanguage);

// 8-bit text <-> UTF-8 by code page (1251, 1252 or 1253).
std::string AnnotDecode(const std::string& bytes, int codePage);
// Encodes into the code page; returns the number of characters it could not
// hold (written as "?").
int AnnotEncode(const std::string& utf8, int codePage, std::string& out);
