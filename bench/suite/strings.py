# String building: short strings joined from text and numbers, a line grown
# piece by piece, searched and cut.
import sys


def main(n):
    total = 0
    for i in range(n):
        line = "item" + str(i) + ":"
        for j in range(8):
            line = line + str(i % (j + 3)) + ","
        total = (total + len(line) + line.find("7,") + 1) % 1000003
        total = (total + len(line[2:9])) % 1000003
    print(total)


main(int(sys.argv[1]) if len(sys.argv) > 1 else 400000)
