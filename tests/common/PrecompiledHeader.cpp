// Empty: the target compiling it builds a precompiled header that the
// suites using the same Qt modules share.
