/* Declarations that Apple's <xlocale.h> provides and libc++ uses on Apple targets; only for a
   syntax check of the sources against Apple's availability rules (scripts/check-macos-availability). */
#pragma once
#include <locale.h>
#include <stdio.h>
#include <wchar.h>
#include <ctype.h>
#ifdef __cplusplus
extern "C" {
#endif
#undef isxdigit_l
#undef isdigit_l
int isxdigit_l(int, locale_t);
int isdigit_l(int, locale_t);
size_t MB_CUR_MAX_L(locale_t);
wint_t btowc_l(int, locale_t);
int wctob_l(wint_t, locale_t);
size_t wcsnrtombs_l(char*, const wchar_t**, size_t, size_t, mbstate_t*, locale_t);
size_t wcrtomb_l(char*, wchar_t, mbstate_t*, locale_t);
size_t mbsnrtowcs_l(wchar_t*, const char**, size_t, size_t, mbstate_t*, locale_t);
size_t mbrtowc_l(wchar_t*, const char*, size_t, mbstate_t*, locale_t);
int mbtowc_l(wchar_t*, const char*, size_t, locale_t);
size_t mbrlen_l(const char*, size_t, mbstate_t*, locale_t);
struct lconv* localeconv_l(locale_t);
size_t mbsrtowcs_l(wchar_t*, const char**, size_t, mbstate_t*, locale_t);
int snprintf_l(char*, size_t, locale_t, const char*, ...);
int asprintf_l(char**, locale_t, const char*, ...);
int sscanf_l(const char*, locale_t, const char*, ...);
#ifdef __cplusplus
}
#endif
