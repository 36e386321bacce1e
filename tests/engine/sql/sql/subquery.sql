-- Subqueries: scalar, IN, EXISTS, ANY/SOME/ALL, correlated and not, in
-- SELECT, UPDATE, DELETE and INSERT. NULLs follow SQL's three values.

CREATE TABLE emp (id INTEGER, name VARCHAR(10), dept INTEGER, sal INTEGER)
-- ok

CREATE TABLE dept (id INTEGER, dname VARCHAR(10), boss INTEGER)
-- ok

INSERT INTO emp VALUES (1, 'ann', 10, 100), (2, 'bob', 20, 200), (3, 'cid', 10, NULL),
  (4, 'dan', NULL, 100), (5, 'eve', 30, 300)
-- rows affected: 5

INSERT INTO dept VALUES (10, 'sales', 1), (20, 'ops', NULL), (40, 'idle', 4)
-- rows affected: 3

-- A scalar subquery as a comparison operand.
SELECT name FROM emp WHERE sal = (SELECT MAX(sal) FROM emp)
-- rows:
eve

-- As an operand it must give exactly one row.
SELECT name FROM emp WHERE sal = (SELECT sal FROM emp)
-- error 20247
-- message: Subquery must have only one row

SELECT name FROM emp WHERE sal = (SELECT sal FROM emp WHERE id > 100)
-- error 20249
-- message: Subquery must have one row, but it contains 0 rows

SELECT name FROM emp WHERE dept IN (SELECT id, dname FROM dept)
-- error 20246
-- message: Subquery must have only one result field, but subquery's FieldCount=2

-- EXISTS takes any number of columns.
SELECT COUNT(*) FROM emp WHERE EXISTS (SELECT id, dname FROM dept)
-- rows:
5

-- In the select list no row is NULL; correlated, it runs for each row.
SELECT id, (SELECT dname FROM dept WHERE dept.id = emp.dept) FROM emp ORDER BY id
-- rows:
1|sales
2|ops
3|sales
4|NULL
5|NULL

SELECT name FROM emp WHERE dept IN (SELECT id FROM dept)
-- rows unordered:
ann
bob
cid

-- A NULL in the set leaves NOT IN unknown: no row.
SELECT name FROM emp WHERE id NOT IN (SELECT boss FROM dept)
-- no rows

SELECT name FROM emp WHERE id NOT IN (SELECT boss FROM dept WHERE boss IS NOT NULL)
-- rows unordered:
bob
cid
eve

-- Over no rows NOT IN is TRUE, even for a NULL value.
SELECT COUNT(*) FROM emp WHERE dept NOT IN (SELECT id FROM dept WHERE id > 100)
-- rows:
5

-- The same three values for a list.
SELECT name FROM emp WHERE id NOT IN (1, NULL)
-- no rows

SELECT name FROM emp WHERE EXISTS (SELECT * FROM dept WHERE dept.boss = emp.id)
-- rows unordered:
ann
dan

SELECT name FROM emp WHERE NOT EXISTS (SELECT * FROM dept WHERE dept.id = emp.dept)
-- rows unordered:
dan
eve

-- ALL over no rows is TRUE, ANY FALSE.
SELECT COUNT(*) FROM emp WHERE sal > ALL (SELECT sal FROM emp WHERE id > 100)
-- rows:
5

SELECT COUNT(*) FROM emp WHERE sal > ANY (SELECT sal FROM emp WHERE id > 100)
-- rows:
0

SELECT name FROM emp WHERE sal >= ALL (SELECT sal FROM emp WHERE sal IS NOT NULL)
-- rows:
eve

-- A NULL in the set leaves ALL unknown where every other value passes.
SELECT name FROM emp WHERE sal >= ALL (SELECT sal FROM emp)
-- no rows

SELECT name FROM emp WHERE sal < SOME (SELECT sal FROM emp WHERE dept = 20)
-- rows unordered:
ann
dan

-- Grouped: HAVING with a subquery.
SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING COUNT(*) > (SELECT COUNT(*) FROM dept WHERE boss = 4)
-- rows:
10|2

-- A subquery over the table being changed runs once, before the change.
UPDATE emp SET sal = (SELECT MAX(sal) FROM emp) + 1 WHERE dept = 10
-- rows affected: 2

SELECT id, sal FROM emp WHERE dept = 10 ORDER BY id
-- rows:
1|301
3|301

UPDATE emp SET name = 'boss' WHERE EXISTS (SELECT * FROM dept WHERE dept.boss = emp.id)
-- rows affected: 2

-- A row subquery sets several columns from one row.
UPDATE emp SET (name, sal) = (SELECT dname, id FROM dept WHERE dept.id = emp.dept) WHERE id = 2
-- rows affected: 1

SELECT id, name, sal FROM emp ORDER BY id
-- rows:
1|boss|301
2|ops|20
3|cid|301
4|boss|100
5|eve|300

INSERT INTO emp (id, name) VALUES ((SELECT MAX(id) FROM emp) + 1, 'fay')
-- rows affected: 1

DELETE FROM emp WHERE dept NOT IN (SELECT id FROM dept) OR dept IS NULL
-- rows affected: 3

SELECT id FROM emp ORDER BY id
-- rows:
1
2
3
