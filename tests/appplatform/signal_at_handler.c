/* Preloaded into a program by a test: the moment the program sets a handler of its own for
   SIGHUP, it is sent a SIGHUP, as by a terminal that closes at that very moment. A program
   started with SIGHUP ignored (nohup) that sets its handler and only then puts the ignore back
   is thus caught in between; one that asks for the disposition first never sets a handler. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>

static int IsHandler(void (*handler)(int)) {
  return handler != SIG_IGN && handler != SIG_DFL && handler != SIG_ERR;
}

sighandler_t signal(int sig, sighandler_t handler) {
  sighandler_t (*real)(int, sighandler_t) = (sighandler_t(*)(int, sighandler_t))dlsym(RTLD_NEXT, "signal");
  const sighandler_t old = real(sig, handler);
  if (sig == SIGHUP && old != SIG_ERR && IsHandler(handler)) raise(SIGHUP);
  return old;
}

int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  int (*real)(int, const struct sigaction*, struct sigaction*) =
      (int (*)(int, const struct sigaction*, struct sigaction*))dlsym(RTLD_NEXT, "sigaction");
  const int result = real(sig, act, old);
  if (result == 0 && sig == SIGHUP && act &&
      ((act->sa_flags & SA_SIGINFO) ? act->sa_sigaction != NULL : IsHandler(act->sa_handler)))
    raise(SIGHUP);
  return result;
}
