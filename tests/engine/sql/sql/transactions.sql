-- START TRANSACTION, COMMIT and ROLLBACK. A transaction belongs to the
-- database and outlives the statements and texts that run inside it.
-- The in-memory database writes every change at once and cannot roll
-- back: a transaction there is refused, not answered with a rollback that
-- undoes nothing.

CREATE TABLE t (a INTEGER, b VARCHAR(10))
-- ok
-- only on: file

INSERT INTO t VALUES (1, 'one')
-- rows affected: 1
-- only on: file

START TRANSACTION
-- ok
-- only on: file

INSERT INTO t VALUES (2, 'two'), (3, 'three')
-- rows affected: 2
-- only on: file

UPDATE t SET b = 'uno' WHERE a = 1
-- rows affected: 1
-- only on: file

DELETE FROM t WHERE a = 3
-- rows affected: 1
-- only on: file

-- Inside the transaction its own changes show.
SELECT a, b FROM t ORDER BY a
-- rows:
1|uno
2|two
-- only on: file

ROLLBACK
-- ok
-- only on: file

SELECT a, b FROM t ORDER BY a
-- only on: file
-- rows:
1|one

-- COMMIT keeps the changes; COMMIT WORK and COMMIT FLUSH are COMMIT.
DELETE FROM t
-- ok
-- only on: file

START TRANSACTION; INSERT INTO t VALUES (10, 'ten'); COMMIT
-- rows affected: 1
-- only on: file

START TRANSACTION; INSERT INTO t VALUES (11, 'eleven'); COMMIT WORK
-- rows affected: 1
-- only on: file

START TRANSACTION; INSERT INTO t VALUES (12, 'twelve'); COMMIT FLUSH
-- rows affected: 1
-- only on: file

START TRANSACTION; UPDATE t SET b = 'x'; ROLLBACK WORK
-- rows affected: 3
-- only on: file

SELECT a, b FROM t ORDER BY a
-- only on: file
-- rows:
10|ten
11|eleven
12|twelve

-- A failing statement inside a transaction leaves the transaction open.
START TRANSACTION
-- ok
-- only on: file

INSERT INTO t VALUES (13, 'thirteen')
-- ok
-- only on: file

SELECT * FROM nosuch
-- error 10303
-- message: Error on opening table "nosuch"
-- only on: file

-- One transaction at a time.
START TRANSACTION
-- fails: Database is already within a transaction
-- only on: file

-- Structure changes wait for the end of the transaction.
CREATE INDEX ia ON t (a)
-- error 20175
-- message: Cannot perform 'AddIndex' operation on a database in transaction
-- only on: file

ALTER TABLE t ADD (c INTEGER)
-- error 30265
-- message: on a database in transaction
-- only on: file

ROLLBACK
-- ok
-- only on: file

SELECT COUNT(*) FROM t
-- only on: file
-- rows:
3

CREATE INDEX ia ON t (a)
-- ok
-- only on: file

-- Without an open transaction, COMMIT and ROLLBACK have nothing to end.
COMMIT
-- error 20229
-- message: Database is not within a transaction
-- only on: file

ROLLBACK
-- error 20229
-- only on: file

START TRANSACTION
-- only on: memory
-- error 30539 at line 1 column 1
-- message: cannot roll back

CREATE TABLE m (a INTEGER); INSERT INTO m VALUES (1); START TRANSACTION
-- only on: memory
-- error 30539

SELECT a FROM m
-- only on: memory
-- rows:
1
