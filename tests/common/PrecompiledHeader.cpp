// Empty: the target compiling it builds the precompiled header that the
// suites of one test folder share.
