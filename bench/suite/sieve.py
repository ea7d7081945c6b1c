# The sieve of Eratosthenes over an array of flags, run several times.
import sys


def main(n):
    count = 0
    for _ in range(2):
        flags = []
        for i in range(n + 1):
            flags.append(1)
        i = 2
        while i * i <= n:
            if flags[i]:
                for j in range(i * i, n + 1, i):
                    flags[j] = 0
            i += 1
        count = 0
        for i in range(2, n + 1):
            if flags[i]:
                count += 1
    print(count)


main(int(sys.argv[1]) if len(sys.argv) > 1 else 1000000)
