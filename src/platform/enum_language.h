// The installer's interface languages, in the order of the skin's language files.
#pragma once

enum EnumLanguage : int {
  Lang_English = 0,
  Lang_Japanese = 1,
  Lang_ChineseSimplified = 2,
  Lang_Spanish = 3,
  Lang_German = 4,
  Lang_French = 5,
  Lang_Russian = 6,
  Lang_Portuguese = 7,
  Lang_Arabic = 8,
  Lang_Italian = 9,
  Lang_ChineseTraditional = 10,
  Lang_Korean = 11,
  Lang_Dutch = 12,
  Lang_Indonesian = 13,
  Lang_Turkish = 14,
  Lang_Hindi = 15,
  Lang_Thai = 16,
  Lang_Malay = 17,
  Lang_Swedish = 18,
  Lang_Czech = 19,
};
