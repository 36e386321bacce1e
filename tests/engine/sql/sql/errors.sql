-- Every SQL error code of the statements, with the place it names. The place
-- is the line and column of the token the message names; at the end of a
-- statement, the place of its last token. Codes no script reaches are listed
-- at the end of this file.

CREATE TABLE e (a INTEGER, b VARCHAR(10))
-- ok

CREATE TABLE f (a INTEGER, c INTEGER)
-- ok

INSERT INTO e VALUES (1, 'x'), (2, 'y'); INSERT INTO f VALUES (1, 10)
-- rows affected: 3

-- Lexer: parentheses and texts are checked at the end of each statement.

SELECT (a FROM e
-- error 30059 at line 1 column 8
-- message: Missing symbol ')' at line 1, column 8

SELECT a) FROM e
-- error 30060 at line 1 column 9

SELECT a FROM e WHERE b = 'abc
-- error 30061 at line 1 column 27

SELECT a FROM e;
SELECT 12ab FROM e
-- error 30062 at line 2 column 10
-- message: Invalid numeric symbol 'a'

SELECT a FROM e WHERE a = :x
-- params: ?=1
-- error 30358
-- message: Value for parameter 'x' not found

-- Choosing the statement by its first words.

; ;
-- error 30145
-- message: Blank SQL command

CREATE VIEW v
-- error 30147 at line 1 column 8
-- message: Object type keyword expected, but 'VIEW' found

CREATE
-- error 30148 at line 1 column 1

DROP VIEW v
-- error 30149 at line 1 column 6

DROP
-- error 30150 at line 1 column 1

ALTER VIEW v
-- error 30151 at line 1 column 7

ALTER
-- error 30152 at line 1 column 1

RENAME
-- error 30353 at line 1 column 1

VALUES (1)
-- error 30153 at line 1 column 1
-- message: SQL token expected, but 'VALUES' found at line 1, column 1

foo
-- error 30154 at line 1 column 1

SELECT a FROM e x y
-- error 20260 at line 1 column 19
-- message: End of SQL command expected, but 'y' found

SELECT a FROM e;
  SELECT b FROM e WHERE a = 1 1
-- error 20260 at line 2 column 31

-- Table names, aliases and passwords.

CREATE TABLE , (a INTEGER)
-- error 30230 at line 1 column 14

CREATE TABLE MEMORY (a INTEGER)
-- error 30231 at line 1 column 21

CREATE TABLE g PASSWORD x (a INTEGER)
-- error 30238 at line 1 column 25

CREATE TABLE g AS 5 (a INTEGER)
-- error 30177 at line 1 column 19

-- Name lists and field lists.

ALTER TABLE e DROP COLUMN ,
-- error 10408 at line 1 column 27

ALTER TABLE e DROP a, 5
-- error 10406 at line 1 column 23

SELECT a FROM e GROUP BY 1
-- error 10409 at line 1 column 26

SELECT a FROM e GROUP BY a, 5
-- error 10410 at line 1 column 29

-- SELECT. Join words before a word that is not JOIN all raise 30175, the
-- code of a missing JOIN.

SELECT TOP x a FROM e
-- error 30158 at line 1 column 12
-- message: Integer expected, but 'x' found

SELECT TOP 1, x a FROM e
-- error 30159 at line 1 column 15

SELECT FROM e
-- error 30164 at line 1 column 8

SELECT , a FROM e
-- error 30160 at line 1 column 8

SELECT a, FROM e
-- error 30163 at line 1 column 11

SELECT a AS , b FROM e
-- error 30162 at line 1 column 13

SELECT a INTO , FROM e
-- error 30165 at line 1 column 15

SELECT a INTO x. , FROM e
-- error 30166 at line 1 column 18

SELECT * e
-- error 30184 at line 1 column 10
-- message: Token 'FROM' expected, but 'e' found

SELECT 1
-- error 30184 at line 1 column 8

SELECT * FROM ,
-- error 30180 at line 1 column 15

SELECT * FROM e, ,
-- error 30181 at line 1 column 18

SELECT * FROM e PASSWORD x
-- error 30178 at line 1 column 26

SELECT * FROM (,)
-- error 30179 at line 1 column 16

SELECT * FROM e CROSS f
-- error 30175 at line 1 column 23

SELECT * FROM e NATURAL f
-- error 30175 at line 1 column 25

SELECT * FROM e INNER f
-- error 30175 at line 1 column 23

SELECT * FROM e LEFT f
-- error 30175 at line 1 column 22

SELECT * FROM e RIGHT f
-- error 30175 at line 1 column 23

SELECT * FROM e FULL f
-- error 30175 at line 1 column 22

SELECT * FROM e LEFT OUTER f
-- error 30175 at line 1 column 28

SELECT * FROM e INNER ON e.a = f.a
-- error 30175 at line 1 column 23
-- message: Token 'JOIN' expected, but 'ON' found

SELECT * FROM e JOIN ,
-- error 30176 at line 1 column 22

SELECT * FROM e JOIN f USING a
-- error 30167 at line 1 column 30

SELECT a FROM e GROUP a
-- error 30185 at line 1 column 23

SELECT a, b FROM e GROUP BY a
-- error 10342
-- message: Field is not included in GROUP BY list

SELECT a FROM e WHERE COUNT(*) > 1
-- error 30144
-- message: Search condition is not applicable

-- Set operations and ORDER BY.

SELECT a FROM e UNION e
-- error 30194 at line 1 column 23
-- message: Token 'SELECT' expected, but 'e' found

SELECT a FROM e UNION CORRESPONDING BY a SELECT a FROM e
-- error 30193 at line 1 column 40

SELECT * INTO x FROM e UNION SELECT * FROM e
-- error 20272

SELECT a FROM e ORDER a
-- error 30188 at line 1 column 23

SELECT a FROM e ORDER BY ,
-- error 30187 at line 1 column 26

SELECT a FROM e ORDER BY e. ,
-- error 30186 at line 1 column 29

SELECT a FROM e ORDER BY a, ,
-- error 30189 at line 1 column 29

SELECT a FROM e ORDER BY nosuch
-- error 30195
-- message: Column 'nosuch' from ORDER BY clause not found

-- INSERT.

INSERT
-- error 30205 at line 1 column 1

INSERT e VALUES (1)
-- error 30206 at line 1 column 8
-- message: Token 'INTO' expected, but 'e' found

INSERT INTO , VALUES (1)
-- error 30207 at line 1 column 13

INSERT INTO MEMORY , VALUES (1)
-- error 30208 at line 1 column 20

INSERT INTO e
-- error 30209 at line 1 column 13

INSERT INTO x. , VALUES (1)
-- error 30493 at line 1 column 16

INSERT INTO e PASSWORD x VALUES (1)
-- error 30210 at line 1 column 24

INSERT INTO e PASSWORD 'x'
-- error 30211 at line 1 column 24

INSERT INTO e (SELECT a, b FROM e x y (1))
-- error 20256 at line 1 column 37

INSERT INTO e (5) VALUES (1)
-- error 2156 at line 1 column 16
-- message:  - Native error:  2156

INSERT INTO e (a b) VALUES (1)
-- error 30212 at line 1 column 18

INSERT INTO e (a)
-- error 30213 at line 1 column 17

INSERT INTO e (a) foo
-- error 30213 at line 1 column 19

INSERT INTO e VALUES 1
-- error 30214 at line 1 column 22

INSERT INTO e VALUES (1, )
-- error 30357 at line 1 column 26

INSERT INTO e (a, b) VALUES (1)
-- error 20259 at line 1 column 29
-- message: Number of field names does not equal the number of field values: 2 <> 1

INSERT INTO e VALUES (1, a)
-- error 30196
-- message: Dataset and AO not assigned

-- UPDATE and DELETE.

UPDATE , SET a = 1
-- error 30217 at line 1 column 8

UPDATE e WHERE a = 1
-- error 30220 at line 1 column 10
-- message: Token 'SET' expected, but 'WHERE' found

UPDATE e SET (a b) = (SELECT a, b FROM e)
-- error 30494 at line 1 column 17

UPDATE e SET (a, b) (SELECT a, b FROM e)
-- error 30495 at line 1 column 21

UPDATE e SET a 1
-- error 30221 at line 1 column 16

UPDATE e x SET x.a = 1
-- error 30221 at line 1 column 17

UPDATE e SET a = 1 b = 2
-- error 30222 at line 1 column 20

UPDATE e SET a = 1,
-- error 30223 at line 1 column 19

DELETE e
-- error 30184 at line 1 column 8

DELETE FROM e WHERE
-- error 30224 at line 1 column 15

SELECT a FROM e WHERE
-- error 30118 at line 1 column 17
-- message: Unexpected end of SQL command found at line 1, column 17

SELECT a FROM e GROUP BY a HAVING f.c = 1
-- error 20244
-- message: 'Having' condition is not applicable

SELECT e.a FROM e JOIN f ON e.a = f.a AND COUNT(*) > 1
-- error 20270
-- message: ON condition for JOIN is not applicable

SELECT a INTO e FROM f
-- error 10403
-- message: Error importing table. Cannot copy data due to error: Table e already exists

-- CREATE, DROP, TRUNCATE, ALTER and RENAME TABLE.

CREATE TABLE
-- error 30249
-- message: Blank SQL command

CREATE TABLE IF x EXISTS g (a INTEGER)
-- error 30486 at line 1 column 17

CREATE TABLE IF NOT x g (a INTEGER)
-- error 30487 at line 1 column 21

CREATE TABLE g 5
-- error 30226 at line 1 column 16
-- message: Token '(' expected, but '5' found

CREATE TABLE g (5 INTEGER)
-- error 30227 at line 1 column 17

CREATE TABLE g (a 5)
-- error 30228 at line 1 column 19

CREATE TABLE g (a VARCHAR(x))
-- error 30235 at line 1 column 27

CREATE TABLE g (a VARCHAR(10 x))
-- error 30236 at line 1 column 30

CREATE TABLE g (a AUTOINC(INCREMENT x))
-- error 30292 at line 1 column 37

CREATE TABLE g (a AUTOINC(INCREMENT 99999999999999999999))
-- error 30291 at line 1 column 37

CREATE TABLE g (a AUTOINC(FOO 1))
-- error 30294 at line 1 column 27

CREATE TABLE g (a INTEGER NOT DEFAULT 1)
-- error 2011 at line 1 column 31
-- message:  - Native error:  2011

CREATE TABLE g (a INTEGER NOT x)
-- error 30237 at line 1 column 31

CREATE TABLE g (a INTEGER NULL 5)
-- error 30229 at line 1 column 32

CREATE TABLE g (a INTEGER DEFAULT ,)
-- error 30297 at line 1 column 35

CREATE TABLE g (a INTEGER DEFAULT 1 DEFAULT 2)
-- error 30299
-- message: default value for column 'a' declared twice

CREATE TABLE g (a INTEGER, a INTEGER)
-- error 30248
-- message: Error creating table: 

CREATE TABLE g (a INTEGER) x
-- error 30246 at line 1 column 28

CREATE TABLE g (a INTEGER, UNIQUE x (a))
-- error 30267 at line 1 column 35

CREATE TABLE g (a INTEGER, UNIQUE KEY (a))
-- error 30268 at line 1 column 35

CREATE TABLE g (a INTEGER, INDEX 5 (a))
-- error 30269 at line 1 column 34

CREATE TABLE g (a INTEGER, INDEX (5))
-- error 30274 at line 1 column 35

CREATE TABLE g (IF x EXISTS a INTEGER)
-- error 30488 at line 1 column 20

CREATE TABLE g (IF NOT x a INTEGER)
-- error 30489 at line 1 column 24

DROP TABLE
-- error 30251
-- message: Blank SQL command

DROP TABLE IF x e
-- error 30485 at line 1 column 15

TRUNCATE
-- error 30490
-- message: Blank SQL command

TRUNCATE TABLE nosuch
-- error 30491
-- message: Error truncating table: 

ALTER TABLE
-- error 30261
-- message: Blank SQL command

ALTER TABLE e 5
-- error 30253 at line 1 column 15

ALTER TABLE e SELECT
-- error 30252 at line 1 column 15

ALTER TABLE e RENAME a b
-- error 30352 at line 1 column 24

ALTER TABLE e DROP
-- error 30161 at line 1 column 15
-- message: Unexpected end of SQL command found at line 1, column 15

ALTER TABLE e RENAME COLUMN
-- error 30161 at line 1 column 22

RENAME TABLE
-- error 30354
-- message: Blank SQL command

RENAME e 5
-- error 30355 at line 1 column 10

-- CREATE and DROP INDEX.

CREATE UNIQUE x ON e (a)
-- error 30267 at line 1 column 15

CREATE UNIQUE KEY ix ON e (a)
-- error 30268 at line 1 column 15

CREATE INDEX 5 ON e (a)
-- error 30269 at line 1 column 14

CREATE INDEX ix e (a)
-- error 30270 at line 1 column 17

CREATE INDEX ix FROM e (a)
-- error 30271 at line 1 column 17

CREATE INDEX ix ON e 5
-- error 30273 at line 1 column 22
-- message: '(' symbol expected, but '5' found

CREATE INDEX ix ON e (5)
-- error 30274 at line 1 column 23

CREATE INDEX ix ON e (a, PASSWORD x)
-- error 30275 at line 1 column 35

CREATE INDEX ix ON e (PASSWORD 'p' a)
-- error 30276 at line 1 column 36

DROP INDEX
-- error 30278 at line 1 column 6

DROP INDEX d.e. 
-- error 30281 at line 1 column 15

DROP INDEX ix
-- error 30498 at line 1 column 12
-- message: Table name expected, but 'ix' found

DROP INDEX e.ix PASSWORD x
-- error 30238 at line 1 column 26

DROP INDEX d.e.ix PASSWORD x
-- error 30282 at line 1 column 28

-- Transactions.

START
-- error 30459 at line 1 column 1

START x
-- error 30460 at line 1 column 7
-- message: Token 'TRANSACTION' expected, but 'x' found

-- The failed statements changed nothing.
SELECT a, b FROM e ORDER BY a
-- rows:
1|x
2|y

-- Codes no script reaches, and why:
-- - 30146, 30155, 30156, 30204, 30216, 30266, 30457, 30458, 30461, 30462, 30463,
--   30464: the statement class is chosen by the very word these codes ask for,
--   so a statement never reaches its class without it.
-- - 30203, 30277, 30290, 30297 (end after DEFAULT), 30300, 30333: the end of
--   the statement inside parentheses; the lexer refuses the unclosed
--   parenthesis first (30059).
-- - 30168 to 30174: a word after a join word is refused as a missing JOIN
--   (30175), as in the example SELECT * FROM a LEFT b; a keyword there that is
--   not JOIN is refused the same way.
-- - 30182, 30183: a table reference that starts with a name, keyword,
--   parameter or "(" always reads.
-- - 30356: a value that cannot be computed; a column named in VALUES raises
--   30196 "Dataset and AO not assigned" first.
-- - 30359: the statements never store a missing value.
-- - 20223, 20224, 20225, 20226, 20227: lock waits; they need a second session
--   holding the table, which a script of one session cannot have.
-- - 30250, 30347: a storage failure while dropping or restructuring a table;
--   30347 only ever shows inside 30265.
