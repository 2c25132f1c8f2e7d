/* Preloaded into a program by a test: the moment the program sets a handler of its own for the
   signal whose number ZEL_SIGNAL_AT_HANDLER gives (SIGHUP, SIGINT), it is sent that signal, as
   by a terminal that closes, or a Ctrl-C that comes, at that very moment. A program started with
   the signal ignored (nohup, a background job of a script) that sets its handler and only then
   puts the ignore back is thus caught in between; one that asks for the disposition first never
   sets a handler. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>

static int Watched(int sig) {
  const char* watched = getenv("ZEL_SIGNAL_AT_HANDLER");
  return watched && atoi(watched) == sig;
}

static int IsHandler(void (*handler)(int)) {
  return handler != SIG_IGN && handler != SIG_DFL && handler != SIG_ERR;
}

sighandler_t signal(int sig, sighandler_t handler) {
  sighandler_t (*real)(int, sighandler_t) = (sighandler_t(*)(int, sighandler_t))dlsym(RTLD_NEXT, "signal");
  const sighandler_t old = real(sig, handler);
  if (Watched(sig) && old != SIG_ERR && IsHandler(handler)) raise(sig);
  return old;
}

int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  int (*real)(int, const struct sigaction*, struct sigaction*) =
      (int (*)(int, const struct sigaction*, struct sigaction*))dlsym(RTLD_NEXT, "sigaction");
  const int result = real(sig, act, old);
  if (result == 0 && Watched(sig) && act &&
      ((act->sa_flags & SA_SIGINFO) ? act->sa_sigaction != NULL : IsHandler(act->sa_handler)))
    raise(sig);
  return result;
}
