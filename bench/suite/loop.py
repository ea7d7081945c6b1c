# Integer loops: a counting loop with a multiply, an add, a remainder and a
# bit operation per step, nested in an outer loop.
import sys


def main(n):
    total = 0
    for i in range(n):
        for j in range(1000):
            total = (total * 31 + (i ^ j)) % 1000003
    print(total)


main(int(sys.argv[1]) if len(sys.argv) > 1 else 10000)
