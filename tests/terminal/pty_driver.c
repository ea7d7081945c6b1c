/* Runs a program on a pseudo-terminal and types at its prompt.
 *
 *   pty_driver PROGRAM [ARGUMENT...] < KEYS
 *
 * Each line of KEYS (its bytes as they are, escape sequences included) is
 * typed once the program's output ends with a prompt ("> ") and the terminal
 * has left canonical mode: the line editor may discard input typed before it
 * has switched the terminal over, which a loaded machine makes likely.  After
 * the last line, Ctrl-D is typed at the next prompt.  Everything the program
 * writes to the terminal is copied to standard output, unbuffered, so that a
 * run cut short still shows it.  The exit status is the program's; 124 when
 * it has not finished within thirty seconds. */
#define _DEFAULT_SOURCE
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static char tail[2];  /* the last two bytes of output */

static void onAlarm(int signal) {
    (void)signal;
    _exit(124);
}

/* Copies output until it ends with "> "; 0 when the program has closed the
 * terminal first. */
static int awaitPrompt(int master) {
    char buffer[512];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return 0;
        fwrite(buffer, 1, (size_t)n, stdout);
        if (n >= 2) {
            tail[0] = buffer[n - 2];
            tail[1] = buffer[n - 1];
        } else {
            tail[0] = tail[1];
            tail[1] = buffer[0];
        }
        if (tail[0] == '>' && tail[1] == ' ') return 1;
    }
}

/* Waits until the line editor has put the terminal in its editing mode. */
static void awaitEditingMode(int master) {
    struct timespec pause = {0, 1000000};
    struct termios mode;
    while (tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON)) nanosleep(&pause, NULL);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: pty_driver PROGRAM [ARGUMENT...] < KEYS\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    signal(SIGALRM, onAlarm);
    alarm(30);
    int master;
    pid_t child = forkpty(&master, NULL, NULL, NULL);
    if (child < 0) {
        perror("forkpty");
        return 2;
    }
    if (child == 0) {
        execv(argv[1], argv + 1);
        perror("execv");
        _exit(127);
    }
    char line[1024];
    int open = 1;
    while (open && fgets(line, sizeof line, stdin) != NULL) {
        open = awaitPrompt(master);
        if (open) {
            awaitEditingMode(master);
            write(master, line, strlen(line));
        }
    }
    if (open && awaitPrompt(master)) {
        awaitEditingMode(master);
        write(master, "\004", 1);
    }
    char buffer[512];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) fwrite(buffer, 1, (size_t)n, stdout);
    int status;
    if (waitpid(child, &status, 0) < 0) return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
