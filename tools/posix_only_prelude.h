/* Put in front of every source by tools/check-posix-only.sh. glibc declares
 * only what POSIX.1-2008 does when _POSIX_C_SOURCE is 200809L and
 * _GNU_SOURCE is not defined; but libc++ 14, configured for glibc, calls a
 * few of glibc's own functions in its headers. Those few are declared here,
 * as glibc declares them, so that a failure names a call of ours. */
#include <locale.h>
#include <pthread.h>
#include <stdarg.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif
int isascii(int character);
int vasprintf(char** text, const char* format, va_list arguments);
long long strtoll_l(const char* text, char** end, int base, locale_t locale);
unsigned long long strtoull_l(const char* text, char** end, int base, locale_t locale);
float strtof_l(const char* text, char** end, locale_t locale);
double strtod_l(const char* text, char** end, locale_t locale);
long double strtold_l(const char* text, char** end, locale_t locale);
int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* deadline);
#ifdef __cplusplus
}
#endif
