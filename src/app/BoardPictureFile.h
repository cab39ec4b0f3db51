#pragma once

#include <QString>

namespace zz {

class TBoardPicture;

// Reads a BMP file chosen by the operator into a black-and-white board
// picture. The board's own reader is tried first; a BMP it does not take
// (run-length compressed, for one) is read by Qt and made black and white
// with the same threshold. Returns 0, or -1 when the file is no readable
// picture, is larger than a board picture may be, or is no ordinary file
// (a FIFO, a device); `picture` is then empty.
int loadBoardPicture(const QString& path, TBoardPicture& picture);

}  // namespace zz
