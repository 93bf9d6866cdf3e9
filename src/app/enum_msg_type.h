// The kinds of the installer's message boxes. The numbers are what the window and its run
// controller switch on, so they never change; this header has no toolkit dependency, so that the
// run controller can name the box to show without including the window toolkit.
#pragma once

enum EnumMsgType : int {
  MSG_TYPE_REPLACE = 0,             // product already installed, replace? (not shown by this installer)
  MSG_TYPE_EMPTY_1 = 1,             // no texts (not shown)
  MSG_TYPE_CANCEL_INSTALL = 2,      // cancel the installation? (close request)
  MSG_TYPE_APP_RUNNING = 3,         // the product is running
  MSG_TYPE_PATH_ERROR = 4,          // invalid install path
  MSG_TYPE_DOWN = 5,                // the alternate layout with its own texts (not shown)
  MSG_TYPE_INSTALL_TIMEOUT = 6,     // the product installer did not finish in time
  MSG_TYPE_MD5_FAIL = 7,            // the package failed verification
  MSG_TYPE_URL_FAIL = 8,            // cannot reach the server
  MSG_TYPE_INTERNET_FAIL = 9,       // network disconnected
  MSG_TYPE_INTERNET_TIMEOUT = 10,   // download interrupted
  MSG_TYPE_NO_ENOUGH_SPACE = 11,    // not enough disk space
  MSG_TYPE_CLICK_SHORTCUT = 12,     // start the product from its desktop shortcut
  MSG_TYPE_EMPTY_13 = 13,           // no texts (not shown)
  MSG_TYPE_NOT_SUPPORT_COUNTRY = 14,  // the user's country is refused (at start, without owner)
};

// Results a box closes with.
enum EnumMsgResult : int {
  MSG_RESULT_YES = 1,  // btn_yes; also closebtn of kind 2 (which means "do not cancel")
  MSG_RESULT_NO = 2,   // btn_no; closebtn of every kind except 2. For kind 2 it means "cancel confirmed".
};

inline constexpr int kMsgTypeCount = 15;
