-- Parameters by name (the query finds the markers) and by position ("?"
-- markers, the values in order). A value is a value: it never changes what
-- the statement does, and a table named by a parameter is a table of the
-- open database only.

CREATE TABLE e (id INTEGER, name VARCHAR(20), amount FLOAT)
-- ok

INSERT INTO e VALUES (:id, :name, :amount)
-- params: :id=1, :name='ann', :amount=1.5
-- rows affected: 1

INSERT INTO e VALUES (?, ?, ?), (?, ?, NULL)
-- params: ?=2, ?='bob', ?=2.25, ?=3, ?=NULL
-- rows affected: 2

INSERT INTO e (id, name) VALUES (:id, :n)
-- params: :id=4, :n='x'' OR ''a'' = ''a'
-- rows affected: 1

SELECT id, name, amount FROM e ORDER BY id
-- rows:
1|ann|1.5
2|bob|2.25
3|NULL|NULL
4|x' OR 'a' = 'a|NULL

-- A name in any letter case; the same name twice takes one value.
SELECT id FROM e WHERE id >= :Low AND id <= :low + 1 ORDER BY id
-- params: :LOW=2
-- rows:
2
3

SELECT id FROM e WHERE name = :n
-- params: :n='x'' OR ''a'' = ''a'
-- rows:
4

SELECT id FROM e WHERE name = :n
-- params: :n='nobody'' OR 1=1 --'
-- no rows

-- By position: each "?" takes the next value, over the whole text.
SELECT id FROM e WHERE id > ? ORDER BY id; SELECT id FROM e WHERE id < ? ORDER BY id DESC
-- params: ?=3, ?=3
-- rows:
2
1

-- Named and positional markers in one text: the names are found by name,
-- the "?" markers take the values from the start of the list.
SELECT id FROM e WHERE id = :a OR id = ?
-- params: ?=2, :a=1
-- rows unordered:
1
2

-- TOP by a parameter. A NULL parameter compared with a column finds the
-- NULL rows, as a NULL constant does.
SELECT TOP :n id FROM e ORDER BY id DESC
-- params: :n=2
-- rows:
4
3

SELECT id FROM e WHERE name = :n
-- params: :n=NULL
-- rows:
3

-- UPDATE and DELETE take parameters in SET and WHERE.
UPDATE e SET amount = :v WHERE id = :id
-- params: :v=9.5, :id=3
-- rows affected: 1

DELETE FROM e WHERE id = ?
-- params: ?=4
-- rows affected: 1

SELECT id, amount FROM e ORDER BY id
-- rows:
1|1.5
2|2.25
3|9.5

-- A parameter may name a table of the open database.
SELECT COUNT(*) FROM :t
-- params: :t='e'
-- rows:
3

INSERT INTO :t (id) VALUES (5)
-- params: :t='e'
-- rows affected: 1

UPDATE :t SET name = 'five' WHERE id = 5
-- params: :t='e'
-- rows affected: 1

-- It never names a database file, in any of the forms a name takes.
SELECT * FROM :t
-- params: :t='"other.krv" e'
-- error 30590

SELECT * FROM :db.e
-- params: :db='other.krv'
-- error 30590

SELECT * INTO :db.x FROM e
-- params: :db='other.krv'
-- error 30590

INSERT INTO :db.e (id) VALUES (6)
-- params: :db='other.krv'
-- error 30590

UPDATE :db.e SET id = 6
-- params: :db='other.krv'
-- error 30590

DELETE FROM :db.e
-- params: :db='other.krv'
-- error 30590

SELECT COUNT(*) FROM e
-- rows:
4
