# A matrix product of two n by n integer matrices held as arrays of rows.
import sys


def make_matrix(size, seed):
    m = []
    for i in range(size):
        row = []
        for j in range(size):
            row.append((i * seed + j * 7 + 1) % 10)
        m.append(row)
    return m


def multiply(a, b, size):
    c = []
    for i in range(size):
        ai = a[i]
        row = []
        for j in range(size):
            s = 0
            for k in range(size):
                s += ai[k] * b[k][j]
            row.append(s)
        c.append(row)
    return c


def main(n):
    c = multiply(make_matrix(n, 3), make_matrix(n, 5), n)
    check = 0
    for i in range(n):
        for j in range(n):
            check = (check * 7 + c[i][j]) % 1000003
    print(check)


main(int(sys.argv[1]) if len(sys.argv) > 1 else 180)
