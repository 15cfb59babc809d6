CREATE TABLE settings (uuid TEXT, title TEXT);
INSERT INTO settings VALUES ('0d9c1b2a-fixture', 'Fixture Game');
