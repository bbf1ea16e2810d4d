// The process's fixed formatting of dates and numbers. Dates and times become
// text in one fixed form (DateTime.h: day.month.year with full stops, 24-hour
// time with colons); numbers become text and are read with a full stop as the
// decimal separator, whatever the user's regional settings say.
#pragma once

namespace platform {

// Fixes the C library's number, money and time formatting to the neutral
// locale, so that the user's locale, which the Qt application object takes on
// when it is created, never changes how numbers and dates become text or are
// read. Call on the main thread once the application object exists; later
// changes of the user's regional settings are not followed.
void FixFormatSettings();

}  // namespace platform
