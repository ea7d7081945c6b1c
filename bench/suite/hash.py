# A hash table with integer keys and one with string keys: inserts, updates,
# hits and misses.
import sys


def main(n):
    numbers = {}
    names = {}
    for i in range(n):
        numbers[i * 1009 % 1000003] = i
        names["key" + str(i % 150000)] = i
    found = 0
    total = 0
    for i in range(n):
        v = numbers.get(i * 31 % 1000003)
        if v is not None:
            found += 1
            total = (total + v) % 1000003
        w = names.get("key" + str(i % 180000))
        if w is not None:
            found += 1
            total = (total + w) % 1000003
    print(str(found) + " " + str(total))


main(int(sys.argv[1]) if len(sys.argv) > 1 else 600000)
