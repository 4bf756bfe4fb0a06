// The user profile's start: the first call's opening, made early.
#pragma once

namespace os2::pm {

// Opens the user profile as the first profile call would, on the calling
// thread; what that finds (a damaged or read-only profile, a failure) is
// said when the first call comes, and that call fails if the opening did.
// When the place the environment names has changed by the first call, that
// call still says what the opening found, then opens the place named now.
void OpenProfileAhead();

}  // namespace os2::pm
