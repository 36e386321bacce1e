-- Statements found faulty by checking the engine from outside: each must
-- end in the right answer or in a coded error. The answers of the joins
-- with subqueries are SQLite's over the same rows.

CREATE TABLE OT1 (ID INTEGER, B INTEGER, S VARCHAR(10))
-- ok

CREATE TABLE OT3 (K INTEGER, V INTEGER, S VARCHAR(10))
-- ok

CREATE TABLE OT4 (K INTEGER, Z INTEGER)
-- ok

INSERT INTO OT1 VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 5, 'c'); INSERT INTO OT3 VALUES (1, 10, 'x'), (2, 20, 'y'), (2, 30, 'z'); INSERT INTO OT4 VALUES (1, 100), (3, 300)
-- rows affected: 8

-- One column twice from the second table of a join: the second gets a
-- name of its own, also where the join has named a column S_1 already.
SELECT b.S, b.S FROM OT1 a, OT3 b WHERE a.ID = 1 ORDER BY 1
-- columns: S|S_1_1
-- rows:
x|x
y|y
z|z

SELECT a.S, b.S, b.S, a.S FROM OT1 a, OT3 b WHERE a.ID = 1 AND b.K = 1
-- columns: S|S_1|S_1_1|S_2
-- rows:
a|x|x|a

-- A correlated subquery over a FROM of several tables: inside an
-- aggregate, in the select list of a three-table join, in the WHERE of
-- three-table outer joins.
SELECT SUM((SELECT COUNT(*) FROM OT3 z WHERE z.K = a.B)) FROM OT1 a, OT3 b
-- rows:
9

SELECT a.ID, b.V, c.Z, (SELECT COUNT(*) FROM OT3 z WHERE z.K = a.B) FROM OT1 a, OT3 b, OT4 c WHERE a.ID = b.K AND b.K = c.K
-- rows:
1|10|100|1

SELECT a.ID, b.V, c.Z, (SELECT COUNT(*) FROM OT3 z WHERE z.K = a.B) FROM OT1 a, OT3 b, OT4 c WHERE b.V = 20 ORDER BY a.ID, c.Z
-- rows:
1|20|100|1
1|20|300|1
2|20|100|2
2|20|300|2
3|20|100|0
3|20|300|0

SELECT a.ID, b.V, c.Z, (SELECT COUNT(*) FROM OT3 z WHERE z.K = b.K) FROM OT1 a, OT3 b, OT4 c WHERE a.ID = 3 AND c.K = 1 ORDER BY b.V
-- rows:
3|10|100|1
3|20|100|2
3|30|100|2

SELECT a.ID, b.V, c.Z FROM OT1 a LEFT JOIN OT3 b ON a.ID = b.K LEFT JOIN OT4 c ON a.ID = c.K WHERE EXISTS (SELECT * FROM OT3 z WHERE z.K = a.B) ORDER BY a.ID, b.V
-- rows:
1|10|100
2|20|NULL
2|30|NULL

SELECT a.ID, b.V, c.Z FROM OT1 a RIGHT JOIN OT3 b ON a.ID = b.K RIGHT JOIN OT4 c ON b.K = c.K WHERE EXISTS (SELECT * FROM OT3 z WHERE z.K = c.K)
-- rows:
1|10|100

-- More values than columns, unknown columns in INSERT and UPDATE.
INSERT INTO OT3 VALUES (1, 2, 'x', 4)
-- error 30538 at line 1 column 24
-- message: table 'OT3' has 3 fields, but 4 values

INSERT INTO OT3 (K, nosuch) VALUES (1, 2)
-- error 30536 at line 1 column 21

UPDATE OT3 SET nosuch = 1
-- error 30537 at line 1 column 16

-- Results that are no number are errors, as division by zero is.
SELECT SQRT(-1) FROM OT4
-- error 30533

SELECT LOG(0) FROM OT4
-- error 30533

SELECT POWER(10, 1000) FROM OT4
-- error 30533

-- A qualifier that names no table of the FROM.
SELECT x.K FROM OT4
-- error 30327

-- Bad names of tables and indexes.
DROP INDEX x.y.i
-- error 30541

INSERT INTO "" VALUES (1)
-- error 30540

CREATE INDEX i ON "" (K)
-- error 30540
