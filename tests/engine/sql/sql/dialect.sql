-- The dialect's particulars: the empty string is NULL, comparisons with a
-- text or NULL constant are not strict about NULL, LASTAUTOINC, ROWNUM,
-- auto-increment columns, text sizes, names in brackets and back quotes,
-- and comments.

CREATE TABLE p (id AUTOINC, name VARCHAR(5), n INTEGER)
-- ok

INSERT INTO p (name, n) VALUES ('ann', 1), ('', 2), (NULL, 3), ('bob', NULL)
-- rows affected: 4

-- The empty string is stored and read as NULL.
SELECT id, name FROM p ORDER BY id
-- rows:
1|ann
2|NULL
3|NULL
4|bob

SELECT id FROM p WHERE name IS NULL ORDER BY id
-- rows:
2
3

-- name = '' is name IS NULL; name <> '' is name IS NOT NULL.
SELECT id FROM p WHERE name = '' ORDER BY id
-- rows:
2
3

SELECT id FROM p WHERE name <> '' ORDER BY id
-- rows:
1
4

-- A column compared with a text or NULL constant puts NULL below every
-- value and finds NULL equal to NULL; a column compared with a number or
-- another column is strict: NULL matches nothing.
SELECT id FROM p WHERE name = NULL ORDER BY id
-- rows:
2
3

SELECT id FROM p WHERE name < 'b' ORDER BY id
-- rows:
1
2
3

SELECT id FROM p WHERE n < 3 ORDER BY id
-- rows:
1
2

SELECT id FROM p WHERE n = NULL ORDER BY id
-- rows:
4

SELECT id FROM p WHERE n <> 1 ORDER BY id
-- rows:
2
3

SELECT COUNT(*) FROM p a, p b WHERE a.name = b.name
-- rows:
2

-- Concatenation counts NULL as empty; arithmetic with NULL gives NULL.
SELECT name || '!', n + 1 FROM p WHERE id >= 3 ORDER BY id
-- rows:
!|4
bob!|NULL

-- ROWNUM numbers the rows as they are produced.
SELECT ROWNUM, name FROM p WHERE id <= 2 ORDER BY id
-- rows:
1|ann
2|NULL

-- LASTAUTOINC gives the counter's last value of a table's column.
SELECT TOP 1 LASTAUTOINC(p, id) FROM p
-- rows:
4

INSERT INTO p (name) VALUES ('cid')
-- rows affected: 1

SELECT TOP 1 LASTAUTOINC(p, id) FROM p
-- rows:
5

SELECT name FROM p WHERE id = LASTAUTOINC(p, id)
-- rows:
cid

SELECT TOP 1 LASTAUTOINC(p, nosuch) FROM p
-- error 30337
-- message: Field 'nosuch' not found

-- An explicit value in an auto-increment column is kept.
INSERT INTO p (id, name) VALUES (50, 'dan')
-- rows affected: 1

SELECT id FROM p WHERE name = 'dan'
-- rows:
50

-- A text longer than its column is cut to the column's size.
INSERT INTO p (name) VALUES ('abcdefgh')
-- rows affected: 1

SELECT name FROM p WHERE id = 51
-- rows:
abcde

-- Names in brackets, back quotes and double-quoted texts: a bracketed
-- keyword is a name; a double-quoted word is a text.
CREATE TABLE [select] ([from] INTEGER, `order` VARCHAR(10))
-- ok

INSERT INTO [select] VALUES (1, "a""b")
-- rows affected: 1

SELECT [from], `order` FROM [select]
-- rows:
1|a"b

SELECT [from] FROM [select] WHERE `order` = 'a"b'
-- rows:
1

-- Comments anywhere; a ";" in a text or comment ends no statement.
SELECT /* a ; comment */ [from] -- and ; another
FROM [select] WHERE `order` <> 'x;y'
-- rows:
1

-- Numbers: integers, decimals, exponents, a leading dot. Integers divide
-- as integers.
SELECT 7 / 2, 7.0 / 2, 1.5 * 2, 1E2, .5 + 1 FROM [select]
-- rows:
3|3.5|3|100|1.5
