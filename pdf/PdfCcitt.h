// A check of CCITT fax data (Group 3 and Group 4) that the PDF engine
// embeds as it is: the data is decoded as far as telling whether it holds
// its rows, without making pixels. The engine passes such strips through
// byte for byte; a strip that is damaged (a code no table holds, runs that
// overshoot the row, data that ends before the last row) would show as a
// blank, striped or banded page in every viewer, so it is refused instead.
#pragma once

#include <string>
#include <string_view>

// Checks `rows` rows of `columns` pixels coded as the PDF CCITTFaxDecode
// filter reads them with that K (below 0 Group 4; 0 Group 3 one-dimensional;
// above 0 Group 3 two-dimensional, each row after an end-of-line code and
// its tag bit), the first bit of each byte first. Group 3 rows may follow
// end-of-line codes with fill bits. Returns "" when every row decodes, else
// what is wrong, e.g. "row 27 holds a code no table has".
std::string CcittDataProblem(std::string_view data, int columns, int rows, int k);
