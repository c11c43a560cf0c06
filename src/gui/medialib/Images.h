// The program's own artwork: every image list of the windows and the named pictures (splash,
// the task list's guide pictures, the profile picture), drawn with QPainter as simple vector
// drawings in one style: action images are rounded tiles with a white symbol, small images are
// coloured symbols on a clear ground, disabled sets are the same drawings in greys.
// Pictures are drawn on first use and kept for the process.
//
// Threads: main thread (QPixmap).
#pragma once

#include <QIcon>
#include <QPixmap>

enum class TImageList {
  Action43,          // 43 x 43: 0 stop, 1 add file, 2 add folder, 3 clear list, 4 clip, 5 media info,
                     // 6 pause, 7 remove, 8 convert, 9 profile chooser, 10 resume
  Action43Disabled,  // the same eleven in their disabled look
  Small16,           // 16 x 16: 0 profile chooser, 1 open folder, 2 remove, 3 information, 4 down, 5 up,
                     // 6 effects set ("查看特效"), 7 edit effects ("编辑特效")
  Player16,          // 16 x 16: 0 stop, 1 pause, 2 play, 3 snapshot, 4 muted, 5 sound on
  Player16Disabled,  // the same six in their disabled look
  Large64,           // 64 x 64: 0 play, 1 pause
  Category,          // 16 x 16, one per category icon number 0..8: common video, HD video, disc,
                     // web video, phone, tablet, portable player, audio, other
};

// Number of pictures in a list.
int ListImageCount(TImageList list);
// A picture of a list; a null pixmap for an index out of range.
QPixmap ListImage(TImageList list, int index);
// An icon with the normal picture and, where the list has one, the disabled picture (so that a
// button or menu item bound to a disabled action shows the disabled set).
QIcon ListIcon(TImageList list, int index);

// The splash window's picture, 400 x 260.
QPixmap SplashPicture();
// The task list's guide pictures: 0 is the 604 x 198 steps picture, 1 the 656 x 139 hint picture.
QPixmap GuidePicture(int index);
// The profile picture of the rows (42 x 42, "Resource/mp4.png") and of the chooser (32 x 32,
// "Resource/mp4.jpg") as the files hold them; also what is drawn when a file is missing.
QPixmap ProfilePicture(int size);
