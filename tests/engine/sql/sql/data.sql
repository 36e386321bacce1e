-- INSERT, UPDATE and DELETE.

CREATE TABLE t (a INTEGER, b VARCHAR(10), c INTEGER NOT NULL DEFAULT 7)
-- ok

-- VALUES: several rows; without a column list the values go by position.
INSERT INTO t VALUES (1, 'one', 10), (2, NULL, 20)
-- rows affected: 2

-- With a column list the columns not named take their defaults.
INSERT INTO t (b, a) VALUES ('three', 3)
-- rows affected: 1

-- A row with fewer values than columns fills the first fields.
INSERT INTO t VALUES (4, 'four')
-- rows affected: 1

INSERT INTO t (a, b) VALUES (5, 'five'), (6, 'six'), (7, 'seven')
-- rows affected: 3

-- Values are expressions.
INSERT INTO t (a, b, c) VALUES (2 * 4, 'ei' || 'ght', 100 - 1)
-- rows affected: 1

SELECT a, b, c FROM t ORDER BY a
-- rows:
1|one|10
2|NULL|20
3|three|7
4|four|7
5|five|7
6|six|7
7|seven|7
8|eight|99

-- INSERT ... SELECT, with and without a column list, and in parentheses.
CREATE TABLE u (x INTEGER, y VARCHAR(10), z INTEGER)
-- ok

INSERT INTO u (x, y) SELECT a, b FROM t WHERE a <= 2
-- rows affected: 2

INSERT INTO u SELECT a + 100, b, c FROM t WHERE a = 8
-- rows affected: 1

INSERT INTO u (SELECT a + 200, b, c FROM t WHERE a = 1)
-- rows affected: 1

INSERT INTO u SELECT a, b, c FROM t WHERE a > 1000
-- rows affected: 0

SELECT x, y, z FROM u ORDER BY x
-- rows:
1|one|NULL
2|NULL|NULL
108|eight|99
201|one|10

-- UPDATE: every row, a WHERE, expressions over the old row, qualified
-- columns; rows that start or stop matching are changed exactly once.
UPDATE u SET z = 0
-- rows affected: 4

UPDATE t SET c = c + 1 WHERE c = 7
-- rows affected: 5

SELECT COUNT(*) FROM t WHERE c = 8
-- rows:
5

UPDATE t SET t.a = a + 1, b = 'x' || b WHERE a >= 6
-- rows affected: 3

SELECT a, b FROM t WHERE a >= 7 ORDER BY a
-- rows:
7|xsix
8|xseven
9|xeight

UPDATE t SET b = NULL WHERE a = 1
-- rows affected: 1

UPDATE t SET b = 'none' WHERE a > 1000
-- rows affected: 0

SELECT a FROM t WHERE b IS NULL ORDER BY a
-- rows:
1
2

-- DELETE: with WHERE, DELETE * FROM, and every row.
DELETE FROM t WHERE a > 7
-- rows affected: 2

DELETE * FROM t WHERE a = 7
-- rows affected: 1

DELETE FROM t WHERE a > 1000
-- rows affected: 0

SELECT COUNT(*) FROM t
-- rows:
5

DELETE FROM t
-- rows affected: 5

SELECT COUNT(*) FROM t
-- rows:
0

-- A script adds up the rows of all its statements.
INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (2), (3); DELETE FROM t WHERE a = 1
-- rows affected: 4

-- A failing row stops the statement, and no row of it stays.
INSERT INTO t (a, c) VALUES (10, 1), (11, NULL)
-- fails: Field 'c' must have a value

SELECT a FROM t ORDER BY a
-- rows:
2
3

-- An UPDATE that fails on one row changes none.
INSERT INTO t (a, c) VALUES (10, 1)
-- rows affected: 1

UPDATE t SET c = NULL WHERE a >= 3
-- fails: Field 'c' must have a value

SELECT a, c FROM t ORDER BY a
-- rows:
2|7
3|7
10|1
