-- Table and index definition statements.

CREATE TABLE t (id AUTOINC(INTEGER, INCREMENT 1, STARTVALUE 100), name VARCHAR(40) NOT NULL DEFAULT 'x',
  code CHAR(3) UNIQUE, amount LARGEINT MINVALUE -5 MAXVALUE 1000, PRIMARY KEY (id))
-- ok

INSERT INTO t (code, amount) VALUES ('a', 1), ('b', 2)
-- rows affected: 2

-- The counter starts after its start value.
SELECT * FROM t ORDER BY id
-- columns: id|name|code|amount
-- rows:
101|x|a|1
102|x|b|2

-- The unique column and the limits hold.
INSERT INTO t (code) VALUES ('a')
-- error 30320
-- message: Constraint unique 'C_Unique$code' violated

INSERT INTO t (code, amount) VALUES ('c', 1001)
-- error 30030
-- message: cannot be greater than '1000'

-- IF NOT EXISTS on an existing table does nothing.
CREATE TABLE IF NOT EXISTS t (other INTEGER)
-- ok

SELECT COUNT(*) FROM t
-- rows:
2

CREATE TABLE t (other INTEGER)
-- error 30247
-- message: Cannot create table. Table 't' already exists

-- ALTER TABLE ADD, also with IF NOT EXISTS; the rows stay and take the
-- new column's default.
ALTER TABLE t ADD (note VARCHAR(20) DEFAULT 'n', qty INTEGER)
-- ok

SELECT id, code, note, qty FROM t ORDER BY id
-- rows:
101|a|n|NULL
102|b|n|NULL

ALTER TABLE t ADD (qty INTEGER)
-- error 30265
-- message: Field by name 'qty' already exists

ALTER TABLE t ADD (IF NOT EXISTS qty INTEGER)
-- ok

-- MODIFY changes the given attributes; DROP a, b drops two columns.
ALTER TABLE t MODIFY (note VARCHAR(30))
-- ok

ALTER TABLE t MODIFY (nosuch INTEGER)
-- error 30265
-- message: Field 'nosuch' not found

ALTER TABLE t DROP note, qty
-- ok

SELECT * FROM t ORDER BY id
-- columns: id|name|code|amount
-- rows:
101|x|a|1
102|x|b|2

-- The primary key and the unique index survive the changes.
INSERT INTO t (id, code) VALUES (101, 'z')
-- error 30319
-- message: Primary Key constraint 'C_PK$id' violated

INSERT INTO t (code) VALUES ('b')
-- error 30320
-- message: Constraint unique 'C_Unique$code' violated

-- RENAME a column, two ways, and the table.
ALTER TABLE t RENAME COLUMN amount TO total
-- ok

ALTER TABLE t RENAME code TO kind
-- ok

SELECT id, kind, total FROM t ORDER BY id
-- rows:
101|a|1
102|b|2

ALTER TABLE t RENAME TO u
-- ok

SELECT COUNT(*) FROM u
-- rows:
2

SELECT * FROM t
-- fails: t

RENAME TABLE u TO v
-- ok

RENAME v TO w
-- ok

SELECT kind FROM w ORDER BY kind
-- rows:
a
b

-- TRUNCATE keeps the structure; DROP TABLE removes it, and a missing
-- table is no error.
TRUNCATE TABLE w
-- ok

SELECT COUNT(*) FROM w
-- rows:
0

TRUNCATE w
-- ok

DROP TABLE w
-- ok

DROP TABLE w
-- ok

DROP TABLE IF EXISTS w
-- ok

-- Indexes: named items in CREATE TABLE, CREATE [UNIQUE] INDEX, DROP INDEX.
CREATE TABLE ix (a INTEGER, b VARCHAR(10), INDEX (a), UNIQUE INDEX ub (b DESC NOCASE))
-- ok

INSERT INTO ix VALUES (1, 'one')
-- rows affected: 1

INSERT INTO ix VALUES (2, 'ONE')
-- error 30320

DROP INDEX ix.ub
-- ok

INSERT INTO ix VALUES (2, 'ONE')
-- rows affected: 1

CREATE UNIQUE INDEX ua ON ix (a)
-- ok

INSERT INTO ix VALUES (1, 'uno')
-- error 30320

DROP INDEX ix.ua
-- ok

DROP INDEX ix.i$a
-- ok

CREATE INDEX ab ON ix (a, b DESC)
-- ok

SELECT a, b FROM ix ORDER BY a
-- rows:
1|one
2|ONE

DROP INDEX ix.ab
-- ok

DROP INDEX ix.ab
-- fails: ab

-- Types that are not the dialect's are refused by name.
CREATE TABLE bad (a INT)
-- error 30232 at line 1 column 21
-- message: Unknown field type 'INT'

CREATE TABLE bad (a NUMERIC)
-- error 30232 at line 1 column 21

CREATE TABLE bad (a DECIMAL)
-- error 30232 at line 1 column 21

CREATE TABLE bad (a VARCHAR)
-- error 30233 at line 1 column 28

-- Every type word of the dialect.
CREATE TABLE types (c1 CHAR(2), c2 FIXEDCHAR(2), c3 STRING(2), c4 VARCHAR2(2), c5 WIDECHAR(2),
  c6 FIXEDWIDECHAR(2), c7 WIDESTRING(2), c8 WIDEVARCHAR(2), c9 SHORTINT, c10 SIGNEDINT8, c11 SMALLINT,
  c12 SIGNEDINT16, c13 SIGNEDINT32, c14 INT64, c15 SIGNEDINT64, c16 BYTE, c17 UNSIGNEDINT8, c18 WORD,
  c19 UNSIGNEDINT16, c20 CARDINAL, c21 UNSIGNEDINT32, c22 SINGLE, c23 FLOAT, c24 DOUBLE, c25 EXTENDED,
  c26 LOGICAL, c27 BOOLEAN, c28 BOOL, c29 BIT, c30 CURRENCY, c31 MONEY, c32 DATE, c33 TIME, c34 DATETIME,
  c35 TIMESTAMP, c36 BYTES(4), c37 VARBYTES(4), c38 BLOB, c39 GRAPHIC, c40 MEMO, c41 CLOB,
  c42 FORMATTEDMEMO, c43 WIDEMEMO, c44 WIDECLOB, c45 GUID)
-- ok

-- The auto-increment types and their options.
CREATE TABLE counters (a AUTOINCSMALLINT, b INTEGER)
-- ok

CREATE TABLE counters2 (a AUTOINC(LARGEINT, STARTVALUE 5, INCREMENT 10, MAXVALUE 100, NOCYCLED), b INTEGER)
-- ok

INSERT INTO counters2 (b) VALUES (1), (2)
-- rows affected: 2

SELECT a, b FROM counters2 ORDER BY a
-- rows:
15|1
25|2

CREATE TABLE counters3 (a AUTOINC(VARCHAR))
-- error 30295 at line 1 column 35
