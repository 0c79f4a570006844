#pragma once

// Checks of the command line's words made before anything connects or
// listens; each refusal or warning is one line on standard error.

/// True for a port word the socket can use: decimal 1 to 65535 or a known
/// service name. Otherwise says which word is refused.
bool PortWordUsable(const char* word);
/// True for an AE title with at least one character other than a blank;
/// which names it ("calling", "the send entry's called", ...).
bool TitleUsable(const char* which, const char* title);
/// A send entry title that looks like an option (-l:ME) is told, not refused:
/// it goes on the wire as given.
void WarnOptionLikeTitle(const char* which, const char* title);
