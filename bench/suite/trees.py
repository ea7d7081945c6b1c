# Binary trees: many short-lived trees built and walked beside one
# long-lived tree; each node is a two-entry array, each leaf an empty one.
import sys


def make(depth):
    if depth == 0:
        return []
    return [make(depth - 1), make(depth - 1)]


def check(node):
    if not node:
        return 1
    return 1 + check(node[0]) + check(node[1])


def main(n):
    total = check(make(n + 1))
    long_lived = make(n)
    for depth in range(4, n + 1, 2):
        iterations = 1 << (n - depth + 4)
        for _ in range(iterations):
            total = (total + check(make(depth))) % 1000003
    total = (total + check(long_lived)) % 1000003
    print(total)


main(int(sys.argv[1]) if len(sys.argv) > 1 else 13)
