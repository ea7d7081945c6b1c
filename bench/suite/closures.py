# Closures: functions made inside functions, called through variables, some
# sharing and updating the variables of the call that made them.
import sys


def make_adder(k):
    def add(x):
        return (x + k) % 1000003
    return add


def make_counter():
    count = 0

    def step(by):
        nonlocal count
        count = count + by
        return count
    return step


def main(n):
    counter = make_counter()
    total = 0
    for i in range(n):
        add = make_adder(i % 100)
        total = add(add(total))
        total = (total + counter(i % 3)) % 1000003
    print(total)


main(int(sys.argv[1]) if len(sys.argv) > 1 else 2000000)
